#include "lum_client/connect.h"

#include <gtest/gtest.h>

#include <vector>

#include "lum_client/env_block.h"
#include "lum_client/os_error.h"
#include "lum_client/pipe_name.h"

namespace {

using namespace lum_client;

// An environment block from entries: each NUL-terminated, then an empty one.
std::u16string block_of(std::initializer_list<std::u16string> entries) {
  // With no entries the block is just the final NUL, which is the empty entry that ends a scan.
  std::u16string block;
  for (const auto& e : entries) {
    block += e;
    block += u'\0';
  }
  block += u'\0';
  return block;
}

struct ScanCase {
  const char* what;
  std::u16string block;
  std::optional<std::u16string> expected;
};

class EnvScan : public testing::TestWithParam<ScanCase> {};

TEST_P(EnvScan, FindsTheFirstMatchingEntry) {
  const ScanCase& c = GetParam();
  // Only a bare pointer is passed, so the scan has to find the end from the empty entry and not
  // from a length.
  EXPECT_EQ(find_env_value(c.block.c_str(), RUNNER_IPC_VARIABLE), c.expected) << c.what;
}

const std::u16string PIPE = u"\\\\.\\pipe\\runner";

INSTANTIATE_TEST_SUITE_P(
    Table, EnvScan,
    testing::Values(
        ScanCase{"empty block", block_of({}), std::nullopt},
        ScanCase{"not there", block_of({u"PATH=C:\\", u"KEL_RUN_IPC=x", u"KEL_RUN_IPC_NAMES=x"}), std::nullopt},
        ScanCase{"exact", block_of({u"A=1", u"KEL_RUN_IPC_NAME=" + PIPE}), PIPE},
        ScanCase{"lower case", block_of({u"kel_run_ipc_name=" + PIPE}), PIPE},
        ScanCase{"first of two spellings", block_of({u"Kel_Run_Ipc_Name=first", u"KEL_RUN_IPC_NAME=second"}),
                 u"first"},
        ScanCase{"Kelvin sign for K", block_of({u"\x212A" u"EL_RUN_IPC_NAME=x"}), std::nullopt},
        ScanCase{"dotless i for I", block_of({u"KEL_RUN_\x0131PC_NAME=x"}), std::nullopt},
        ScanCase{"empty value counts as set", block_of({u"KEL_RUN_IPC_NAME="}), u""},
        ScanCase{"value keeps '=' and surrogates", block_of({u"KEL_RUN_IPC_NAME==a=\xD800"}), u"=a=\xD800"},
        ScanCase{"leading '=' belongs to the name", block_of({u"=KEL_RUN_IPC_NAME=x", u"=C:=C:\\"}), std::nullopt},
        ScanCase{"entry without separator passed over", block_of({u"KEL_RUN_IPC_NAME", u"=", u"KEL_RUN_IPC_NAME=y"}),
                 u"y"}));

// Both variants hold a path or an OS error code. Where no query is expected, `full` is "unused",
// so a wrong use of it would show in the result.
struct OpenPathCase {
  std::u16string name;
  std::variant<std::u16string, std::uint32_t> full;  // what the full-path query answers
  std::variant<std::u16string, std::uint32_t> expected;
  bool asks_full_path;
};

class OpenPath : public testing::TestWithParam<OpenPathCase> {};

TEST_P(OpenPath, FollowsTheRule) {
  const OpenPathCase& c = GetParam();
  bool asked = false;
  auto got = open_path(c.name, [&](std::u16string_view) {
    asked = true;
    return c.full;
  });
  // The result alone would not reveal a needless query, so the flag is compared as well.
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(asked, c.asks_full_path);
}

const std::u16string LONG_TAIL(250, u'p');

INSTANTIATE_TEST_SUITE_P(
    Table, OpenPath,
    testing::Values(
        OpenPathCase{PIPE, u"unused", PIPE, false},
        OpenPathCase{u"//./pipe/x", u"unused", u"//./pipe/x", false},
        OpenPathCase{u"\\\\?\\pipe\\x" + LONG_TAIL, u"unused", u"\\\\?\\pipe\\x" + LONG_TAIL, false},
        OpenPathCase{u"\\??\\pipe\\x", u"unused", u"\\??\\pipe\\x", false},
        OpenPathCase{u"", u"unused", u"", false},
        OpenPathCase{u"C:\\x", u"unused", u"C:\\x", false},
        OpenPathCase{u"C:", u"unused", u"C:", false},
        OpenPathCase{u"\x00E9:/x", u"unused", u"\x00E9:/x", false},
        // Everything else goes through the full path and gets the verbatim prefix.
        OpenPathCase{u"C:x", u"C:\\cwd\\x", u"\\\\?\\C:\\cwd\\x", true},
        OpenPathCase{u"\\\\.\\pipe\\" + LONG_TAIL, u"\\\\.\\pipe\\" + LONG_TAIL, u"\\\\?\\pipe\\" + LONG_TAIL, true},
        OpenPathCase{u"\\\\srv\\shr\\" + LONG_TAIL, u"\\\\srv\\shr\\" + LONG_TAIL, u"\\\\?\\UNC\\srv\\shr\\" + LONG_TAIL,
                     true},
        OpenPathCase{u"rel", u"\\\\?\\C:\\rel", u"\\\\?\\C:\\rel", true},
        OpenPathCase{u"rel", u"\\??\\C:\\rel", u"\\??\\C:\\rel", true},
        OpenPathCase{u"rel", u"odd", u"odd", true},
        OpenPathCase{u"\\x", std::uint32_t{123}, std::uint32_t{123}, true}));

std::u16string number(PipeHandle h) {
  const std::string n = std::to_string(reinterpret_cast<std::uintptr_t>(h));
  return std::u16string(n.begin(), n.end());
}

// Substitute pipe operations that record every call.
struct FakePipes {
  std::vector<std::variant<PipeHandle, std::uint32_t>> opens;  // answers, in order
  std::vector<std::optional<std::uint32_t>> waits;
  std::variant<ProcessId, std::uint32_t> server = ProcessId{0};  // what the server query answers
  std::vector<std::u16string> calls;
  PipeOps ops() {
    PipeOps o;
    o.open = [this](const std::u16string& path) {
      calls.push_back(u"open " + path);
      auto r = opens.front();
      opens.erase(opens.begin());
      return r;
    };
    o.wait = [this](const std::u16string& name) {
      calls.push_back(u"wait " + name);
      auto r = waits.front();
      waits.erase(waits.begin());
      return r;
    };
    o.full_path = [this](std::u16string_view name) -> std::variant<std::u16string, std::uint32_t> {
      calls.push_back(u"full " + std::u16string(name));
      return u"C:\\" + std::u16string(name);
    };
    o.server_pid = [this](PipeHandle h) {
      calls.push_back(u"server of " + number(h));
      return server;
    };
    o.close = [this](PipeHandle h) { calls.push_back(u"close " + number(h)); };
    return o;
  }
};

// Makes a recognisable handle value to compare results with; nothing is opened behind it.
PipeHandle handle(std::uintptr_t v) { return reinterpret_cast<PipeHandle>(v); }

TEST(Connect, OpensTheUsualFormUnchanged) {
  FakePipes fake;
  fake.opens = {handle(7)};
  EXPECT_EQ(connect(PIPE, fake.ops()), (std::variant<PipeHandle, std::uint32_t>(handle(7))));
  EXPECT_EQ(fake.calls, std::vector<std::u16string>{u"open " + PIPE});
}

TEST(Connect, WaitsWhileBusyAndTriesAgain) {
  FakePipes fake;
  // 231 is the Windows code for a busy pipe. Two busy answers need two waits before the third open
  // succeeds.
  fake.opens = {std::uint32_t{231}, std::uint32_t{231}, handle(9)};
  // An empty optional stands for a wait that succeeded.
  fake.waits = {std::nullopt, std::nullopt};
  EXPECT_EQ(connect(PIPE, fake.ops()), (std::variant<PipeHandle, std::uint32_t>(handle(9))));
  EXPECT_EQ(fake.calls, (std::vector<std::u16string>{u"open " + PIPE, u"wait " + PIPE, u"open " + PIPE,
                                                     u"wait " + PIPE, u"open " + PIPE}));
}

TEST(Connect, FailsWithTheWaitErrorOrAnyOtherOpenErrorAtOnce) {
  FakePipes busy;
  busy.opens = {std::uint32_t{231}};
  busy.waits = {std::uint32_t{2}};
  // The result is the wait's error 2, not the 231 that led to the wait.
  EXPECT_EQ(connect(PIPE, busy.ops()), (std::variant<PipeHandle, std::uint32_t>(std::uint32_t{2})));

  FakePipes missing;
  missing.opens = {std::uint32_t{5}};
  EXPECT_EQ(connect(PIPE, missing.ops()), (std::variant<PipeHandle, std::uint32_t>(std::uint32_t{5})));
  // One call means that an error other than busy leads to neither a wait nor a second open.
  EXPECT_EQ(missing.calls.size(), 1u);
}

TEST(Connect, WaitsOnThePipeNameNotTheOpenPath) {
  FakePipes fake;
  fake.opens = {std::uint32_t{231}, handle(3)};
  fake.waits = {std::nullopt};
  (void)connect(u"rel", fake.ops());
  // The wait gets the name as given, while the open gets the converted path, which is worked out
  // again on each attempt.
  EXPECT_EQ(fake.calls, (std::vector<std::u16string>{u"full rel", u"open \\\\?\\C:\\rel", u"wait rel",
                                                     u"full rel", u"open \\\\?\\C:\\rel"}));
}

TEST(Connect, AnEmptyNameOpensNothing) {
  FakePipes fake;
  EXPECT_EQ(connect(u"", fake.ops()), (std::variant<PipeHandle, std::uint32_t>(ERROR_FILE_NOT_FOUND_CODE)));
  EXPECT_TRUE(fake.calls.empty());
}

TEST(Connect, ThePipeFileSystemRootIsNoPipe) {
  // Each names the root of the pipe file system, which opens as a directory.
  const std::u16string roots[] = {u"\\\\.\\pipe\\", u"\\\\.\\PIPE", u"//./pipe/", u"\\\\?\\pipe\\",
                                  u"\\??\\Pipe\\\\"};
  for (const auto& root : roots) {
    FakePipes fake;
    EXPECT_EQ(connect(root, fake.ops()), (std::variant<PipeHandle, std::uint32_t>(ERROR_FILE_NOT_FOUND_CODE)));
    // Full-path queries are allowed for these roots; only an open would be wrong. rfind with
    // position 0 tests for a prefix.
    for (const auto& call : fake.calls) EXPECT_NE(call.rfind(u"open", 0), 0u);
  }
  // A pipe below the root is opened as usual.
  FakePipes fake;
  // Even a null handle is the handle alternative of the variant, so it counts as a successful
  // open.
  fake.opens = {PipeHandle{}};
  (void)connect(u"\\\\.\\pipe\\p", fake.ops());
  EXPECT_EQ(fake.calls, (std::vector<std::u16string>{u"open \\\\.\\pipe\\p"}));
}

TEST(Connect, RunnerMessages) {
  FakePipes fake;
  auto unset = connect_runner(std::nullopt, fake.ops());
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error(),
            "kel run client: runner IPC env is not set; this module is only usable inside a `kel run` task");
  EXPECT_TRUE(fake.calls.empty());

  auto empty = connect_runner(u"", fake.ops());
  ASSERT_FALSE(empty.ok());
  // A variable that is set but empty gets the connect error with code 2, not the "not set" text.
  EXPECT_EQ(empty.error(), "kel run client: failed to connect to runner IPC: " + os_error_text(2));

  fake.opens = {std::uint32_t{5}};
  auto denied = connect_runner(PIPE, fake.ops());
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error(), "kel run client: failed to connect to runner IPC: " + os_error_text(5));
}

// A name that carries the runner's process id: the instance reached must be
// that process's, else it is closed and the client says why.
TEST(Connect, TheServerMustBeTheProcessTheNameGives) {
  const std::u16string named = u"\\\\.\\pipe\\quarn-run-0123456789abcdef0123456789abcdef-pid-1234";
  struct Case {
    const char* what;
    std::variant<ProcessId, std::uint32_t> server;
    std::optional<std::string> error;  // none: connected
    bool closed;
  };
  const Case cases[] = {
      {"the runner itself", ProcessId{1234}, std::nullopt, false},
      {"an instance another process made", ProcessId{5678},
       "kel run client: refusing the runner IPC: it is served by process 5678, not by the runner's process 1234 "
       "that its name gives",
       true},
      {"the query fails", std::uint32_t{6},
       "kel run client: cannot tell which process serves the runner IPC: " + os_error_text(6), true},
  };
  for (const Case& c : cases) {
    FakePipes fake;
    fake.opens = {handle(7)};
    fake.server = c.server;
    auto got = connect_runner(named, fake.ops());
    std::vector<std::u16string> calls = {u"open " + named, u"server of 7"};
    if (c.closed) calls.push_back(u"close 7");
    EXPECT_EQ(fake.calls, calls) << c.what;
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.what;
      EXPECT_EQ(got.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(got.ok()) << c.what;
      EXPECT_EQ(got.value(), handle(7)) << c.what;
    }
  }
  // Another runner's name, or one without the id: used as it is, unasked.
  for (const std::u16string& other : {PIPE, named.substr(0, named.size() - 9)}) {
    FakePipes fake;
    fake.opens = {handle(8)};
    auto got = connect_runner(other, fake.ops());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(fake.calls, std::vector<std::u16string>{u"open " + other});
  }
}

TEST(OsError, TrimsTrailingWhiteSpaceAndFallsBack) {
  EXPECT_EQ(format_os_error(5, u"Access is denied.\r\n", 0), "Access is denied. (os error 5)");
  // Leading spaces stay; the space, the tab and the ideographic space U+3000 at the end go.
  EXPECT_EQ(format_os_error(5, u"  x \t\x3000", 0), "  x (os error 5)");
  EXPECT_EQ(format_os_error(2, u"\x00E9t\x00E9", 0), "\xC3\xA9t\xC3\xA9 (os error 2)");
  // Without a system message the text carries both numbers: the original code and the one from the
  // failed lookup.
  EXPECT_EQ(format_os_error(42, std::nullopt, 317), "OS Error 42 (FormatMessageW() returned error 317)");
}

}  // namespace
