#include <gtest/gtest.h>

#include "kit_core/kit_settings.h"

namespace {

TEST(KitSettings, RoundTrip) {
  const kit::KitSettings cases[] = {
      {},
      {2000, kit::HelperFault::hang, 0, u""},
      {0, kit::HelperFault::none, 4242, u"\\\\.\\pipe\\quarn-run-0123456789abcdef0123456789abcdef-placement"},
  };
  for (const kit::KitSettings& s : cases) {
    const auto bytes = kit::encode_kit_settings(s);
    ASSERT_EQ(bytes.size(), kit::KIT_SETTINGS_HEADER_SIZE + 2 * s.placement_pipe.size());
    const auto back = kit::decode_kit_settings(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->helper_wait_ms, s.helper_wait_ms);
    EXPECT_EQ(back->helper_fault, s.helper_fault);
    EXPECT_EQ(back->placement_server_pid, s.placement_server_pid);
    EXPECT_EQ(back->placement_pipe, s.placement_pipe);
  }
}

TEST(KitSettings, RefusesWhatIsNotExactlyThisVersion) {
  const auto good = kit::encode_kit_settings({5, kit::HelperFault::fail, 7, u"\\\\.\\pipe\\p"});
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(kit::decode_kit_settings({good.data(), cut}).has_value()) << cut;
  auto longer = good;
  longer.push_back(0);
  longer.push_back(0);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"version 2", 0, 2},
      {"an unknown fault", 8, std::uint8_t(kit::HELPER_FAULT_COUNT)},
      {"an odd name size", 16, std::uint8_t(good[16] - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(kit::decode_kit_settings(bad).has_value());
  }
  EXPECT_FALSE(kit::decode_kit_settings(longer).has_value()) << "bytes past the name";
  const std::u16string too_long(kit::MAX_PLACEMENT_PIPE_UNITS + 1, u'p');
  EXPECT_FALSE(kit::decode_kit_settings(kit::encode_kit_settings({0, kit::HelperFault::none, 7, too_long})).has_value());
}

}  // namespace
