#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kit_core/helper_request.h"
#include "kit_core/records.h"

namespace {

TEST(HelperRequest, RoundTripsAndRefusesWhatDoesNotFit) {
  std::vector<std::uint8_t> payloads;
  const std::uint8_t data[] = {1, 2, 3};
  kit::append_payload_entry(payloads, kit::HELPER_MARK_GUID, data, 3);
  const auto bytes = kit::encode_helper_request(0x1234, "C:\\q\\d.dll", payloads);
  ASSERT_EQ(bytes.size(), kit::HELPER_REQUEST_HEADER_SIZE + 10 + payloads.size());
  std::uint32_t result;
  std::memcpy(&result, bytes.data() + kit::HELPER_RESULT_OFFSET, 4);
  EXPECT_EQ(result, kit::HELPER_PENDING);
  const auto r = kit::decode_helper_request(bytes);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->child_handle, 0x1234u);
  EXPECT_EQ(r->dll, "C:\\q\\d.dll");
  EXPECT_TRUE(std::equal(r->payloads.begin(), r->payloads.end(), payloads.begin(), payloads.end()));

  // No DLL: the helper refuses such a request, but it decodes.
  const auto only = kit::decode_helper_request(kit::encode_helper_request(8, "", payloads));
  ASSERT_TRUE(only.has_value());
  EXPECT_TRUE(only->dll.empty());
  EXPECT_EQ(only->payloads.size(), payloads.size());

  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(kit::decode_helper_request({bytes.data(), cut}).has_value()) << cut;
  auto wrong = bytes;
  wrong[3] ^= 1;
  EXPECT_FALSE(kit::decode_helper_request(wrong).has_value());
  EXPECT_EQ(kit::helper_request_size(bytes.data()), bytes.size());

  // The fault a test asks of the helper travels with the request; one the
  // helper does not know is refused.
  auto faulty = kit::encode_helper_request(8, "d.dll", {}, kit::HelperFault::hang);
  ASSERT_TRUE(kit::decode_helper_request(faulty).has_value());
  EXPECT_EQ(kit::decode_helper_request(faulty)->fault, kit::HelperFault::hang);
  faulty[28] = std::uint8_t(kit::HELPER_FAULT_COUNT);
  EXPECT_FALSE(kit::decode_helper_request(faulty).has_value());
}

TEST(HelperArguments, FormAndParse) {
  const std::string tail = kit::helper_arguments({4242, 0x2a4});
  EXPECT_EQ(tail, "kit-helper 4242 2a4");
  struct Case {
    std::string line;
    bool ok;
  } cases[] = {
      {"\"C:\\windows\\Sysnative\\rundll32.exe\" \"C:\\q\\d.dll\",#1 " + tail, true},
      {"rundll32.exe d.dll,#1 " + tail + "  ", true},
      {"rundll32.exe d.dll,#2 " + tail, false},
      {"rundll32.exe d.dll,#1 kit-helper 4242", false},
      {"rundll32.exe d.dll,#1 kit-helper 4242 2a4 more", false},
      {"rundll32.exe d.dll,#1 kit-helper 4242 zz", false},
      {"rundll32.exe d.dll,#1 kit-helpers 4242 2a4", false},
      {"rundll32.exe d.dll,#1 kit-helper -1 2a4", false},
      {"program " + tail, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto a = kit::helper_arguments_in(c.line);
    ASSERT_EQ(a.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(a->requester_pid, 4242u);
      EXPECT_EQ(a->section_handle, 0x2a4u);
    }
  }
}

}  // namespace
