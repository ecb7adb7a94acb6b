#include "lum_client/pipe_name.h"

#include <gtest/gtest.h>

namespace {

using namespace lum_client;

const std::u16string HEX = u"0123456789abcdef0123456789abcdef";

TEST(PipeName, CarriesTheRandomDigitsAndTheServersId) {
  const std::array<std::uint8_t, PIPE_NAME_RANDOM_BYTES> random = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const std::u16string name = runner_pipe_name(random, 4294967295u);
  EXPECT_EQ(name, u"\\\\.\\pipe\\quarn-run-0123456789abcdef0123456789abcdef-pid-4294967295");
  EXPECT_EQ(server_pid_in_pipe_name(name), std::optional<std::uint32_t>(4294967295u));
  EXPECT_EQ(server_pid_in_pipe_name(runner_pipe_name(random, 8)), std::optional<std::uint32_t>(8));
}

struct NameCase {
  std::u16string name;
  std::optional<std::uint32_t> pid;
};

class ServerPidInName : public testing::TestWithParam<NameCase> {};

TEST_P(ServerPidInName, OnlyTheExactShapeCarriesOne) {
  EXPECT_EQ(server_pid_in_pipe_name(GetParam().name), GetParam().pid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServerPidInName,
    testing::Values(
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-1234", 1234u},
        // The last component counts, whatever the prefix or separator.
        NameCase{u"//./pipe/quarn-run-" + HEX + u"-pid-1234", 1234u},
        NameCase{u"\\\\?\\pipe\\quarn-run-" + HEX + u"-pid-7", 7u},
        NameCase{u"quarn-run-" + HEX + u"-pid-7", 7u},
        // Without the id: a name of this runner before it carried one.
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX, std::nullopt},
        // Other runners' names, and near misses.
        NameCase{u"\\\\.\\pipe\\runner", std::nullopt},
        NameCase{u"\\\\.\\pipe\\build-server-pid-1234", std::nullopt},
        NameCase{u"", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX.substr(1) + u"-pid-1234", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"0-pid-1234", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-0123456789ABCDEF0123456789abcdef-pid-1234", std::nullopt},
        NameCase{u"\\\\.\\pipe\\Quarn-run-" + HEX + u"-pid-1234", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-0", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-01234", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-12a", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid--1", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-4294967296", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-12345678901", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-1234\\", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-1234\\x", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"-pid-\xFF11", std::nullopt},
        NameCase{u"\\\\.\\pipe\\quarn-run-" + HEX + u"_pid-1234", std::nullopt}));

}  // namespace
