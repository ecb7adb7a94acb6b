#include <gtest/gtest.h>

#include "kit_core/kit_settings.h"

namespace {

TEST(KitSettings, RoundTrip) {
  const kit::KitSettings cases[] = {
      {},
      {2000, kit::HelperFault::hang, 0, u"", u""},
      {0, kit::HelperFault::none, 4242, u"\\\\.\\pipe\\quarn-run-0123456789abcdef0123456789abcdef-placement", u""},
      {0, kit::HelperFault::none, 0, u"", u"Z:\\tmp\\phases.txt"},
      {7, kit::HelperFault::fail, 9, u"\\\\.\\pipe\\p", std::u16string(2000, u'x')},
      {0, kit::HelperFault::none, 0, u"", u"", kit::KIT_FAULT_REFUSE_COMMITS},
  };
  for (const kit::KitSettings& s : cases) {
    const auto bytes = kit::encode_kit_settings(s);
    ASSERT_EQ(bytes.size(), kit::KIT_SETTINGS_HEADER_SIZE + 2 * s.placement_pipe.size() + 4 + 2 * s.phase_times.size() + 4);
    const auto back = kit::decode_kit_settings(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->helper_wait_ms, s.helper_wait_ms);
    EXPECT_EQ(back->helper_fault, s.helper_fault);
    EXPECT_EQ(back->placement_server_pid, s.placement_server_pid);
    EXPECT_EQ(back->placement_pipe, s.placement_pipe);
    EXPECT_EQ(back->phase_times, s.phase_times);
    EXPECT_EQ(back->kit_faults, s.kit_faults);
  }
}

TEST(KitSettings, RefusesWhatIsNotExactlyThisVersion) {
  const auto good = kit::encode_kit_settings({5, kit::HelperFault::fail, 7, u"\\\\.\\pipe\\p", u"C:\\t"});
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(kit::decode_kit_settings({good.data(), cut}).has_value()) << cut;
  auto longer = good;
  longer.push_back(0);
  longer.push_back(0);
  // The phase-times size follows the 10-unit pipe name.
  const std::size_t phase_size_at = kit::KIT_SETTINGS_HEADER_SIZE + 2 * 10;
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } cases[] = {
      {"another version", 0, std::uint8_t(kit::KIT_SETTINGS_VERSION + 1)},
      {"the first version", 0, 1},
      {"an unknown fault", 8, std::uint8_t(kit::HELPER_FAULT_COUNT)},
      {"an odd name size", 16, std::uint8_t(good[16] - 1)},
      {"an odd phase-times size", phase_size_at, std::uint8_t(good[phase_size_at] - 1)},
      {"an unknown kit fault", good.size() - 4, std::uint8_t(kit::KIT_FAULTS_KNOWN + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(kit::decode_kit_settings(bad).has_value());
  }
  EXPECT_FALSE(kit::decode_kit_settings(longer).has_value()) << "bytes past the names";
  const std::u16string too_long(kit::MAX_PLACEMENT_PIPE_UNITS + 1, u'p');
  EXPECT_FALSE(kit::decode_kit_settings(kit::encode_kit_settings({0, kit::HelperFault::none, 7, too_long})).has_value());
}

}  // namespace
