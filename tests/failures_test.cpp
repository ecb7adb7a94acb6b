// What a traced tree does when tracing cannot work as planned.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "kit_core/kit_settings.h"
#include "quarn_shared/fatal.h"
#include "quarn_shared/ipc/startup_payload.h"

namespace e2e {
namespace {

const char OVERFLOW_WARNING[] = "quarn_run: warning: records were lost or could not be recorded";

// A full channel: nothing is recorded, the programs run as if untraced (the
// child still gets the DLL), and the runner says records were lost.
TEST(Failures, OverflowedChannelRecordsNothingAndHarmsNothing) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\report";
  const Traced t = trace({probe(), L"spawn-w", L"report", file}, {L"--channel-size", L"536870928"});
  EXPECT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_TRUE(t.tally.overflow);
  EXPECT_TRUE(t.records.empty());
  EXPECT_EQ(read_file(file).substr(0, 6), "dll=1 ");
  EXPECT_NE(t.err.find(OVERFLOW_WARNING), std::string::npos) << t.err;
}

// Hooks that the kit refuses to install (a fault a test's runner asks for in
// the kit's settings) leave the process, and the children it starts without
// the DLL, untraced: the channel says so before the program's code runs, and
// the program runs on.
TEST(Failures, RefusedHookInstallationIsFlaggedAndTheProgramRunsOn) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\report";
  kit::KitSettings refused;
  refused.kit_faults = kit::KIT_FAULT_REFUSE_COMMITS;
  const Traced t = trace_with_kit_settings(kit::encode_kit_settings(refused), {probe(), L"spawn-w", L"report", file});
  EXPECT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_TRUE(t.tally.overflow);
  EXPECT_TRUE(t.records.empty());
  EXPECT_EQ(read_file(file), "dll=0 payload=\n");  // started by the unhooked CreateProcessW
  // Without the fault the same launch is traced: the settings made the refusal.
  const Traced traced = trace_with_kit_settings(kit::encode_kit_settings({}), {probe(), L"spawn-w", L"report", file});
  EXPECT_EQ(traced.exit_code, 0u) << traced.err;
  EXPECT_FALSE(traced.tally.overflow);
  EXPECT_FALSE(traced.records.empty());
}

// A task cannot ask for that fault: the switch that once did it is no more
// than a variable in its environment.
TEST(Failures, ATasksEnvironmentRefusesNoHooks) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\report";
  const Traced t = trace({probe(), L"spawn-w", L"report", file}, {L"--env", L"QUARN_KIT_FAIL_COMMIT=1"});
  EXPECT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_FALSE(t.tally.overflow);
  EXPECT_FALSE(t.records.empty());
  EXPECT_EQ(read_file(file).substr(0, 6), "dll=1 ");
  EXPECT_EQ(t.err.find(OVERFLOW_WARNING), std::string::npos) << t.err;
}

// A payload that does not decode ends the process at once with the
// fail-fast, after a diagnostic naming the error.
TEST(Failures, MalformedPayloadFailsFast) {
  work_dir();
  struct Case {
    const wchar_t* hex;
    quarn::PayloadError error;
  } cases[] = {
      {L"0000", quarn::PayloadError::ChannelLengthMissing},
      {L"00000000000000000000000000000000ff", quarn::PayloadError::TrailingBytes},
      {L"ffffffffffffffff0000000000000000", quarn::PayloadError::ChannelPathPastEnd},
  };
  for (const Case& c : cases) {
    const RunResult r = run({probe(), L"launch", tracing_dll(), c.hex, probe(), L"exit", L"0"});
    EXPECT_EQ(r.exit_code, 0xC0000409u) << r.err;
    EXPECT_NE(r.err.find("quarn_preload_windows: " + std::string(quarn::payload_error_message(c.error))),
              std::string::npos)
        << r.err;
  }
}

// No payload at all is the same failure as one too short to hold a length.
TEST(Failures, MissingPayloadFailsFast) {
  work_dir();
  const RunResult r = run({probe(), L"launch", tracing_dll(), L"-", probe(), L"exit", L"0"});
  EXPECT_EQ(r.exit_code, 0xC0000409u) << r.err;
  EXPECT_NE(r.err.find(std::string(quarn::payload_error_message(quarn::PayloadError::ChannelLengthMissing))),
            std::string::npos)
      << r.err;
}

// A payload whose DLL path lacks its zero byte decodes (the DLL path is not
// checked), but its children cannot get a usable DLL: they do not run.
TEST(Failures, DllPathWithoutZeroByteStartsNoChild) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\report";
  auto payload = quarn::build_startup_payload(u16(dir + L"\\no-channel"), "");
  payload.pop_back();  // the zero byte
  quarn::store_u64_le(payload.data() + payload.size() - 8, 0);
  const std::string h = hex(payload);
  const RunResult r = run({probe(), L"launch", tracing_dll(), std::wstring(h.begin(), h.end()), probe(), L"spawn-w",
                           L"report", file});
  EXPECT_NE(r.exit_code, 0u);
  EXPECT_NE(r.exit_code, 0xC0000409u) << r.err;
  EXPECT_EQ(read_file(file), "<missing>");
}

}  // namespace
}  // namespace e2e
