// A traced program's own accesses: every operation of the hook table,
// performed once by quarn_probe and traced through quarn_run, gives exactly
// its record, in order, in the channel quarn_run kept.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using enum quarn::AccessMode;

TEST(Tracing, EveryFileOperationGivesItsRecord) {
  const std::wstring dir = work_dir();
  const std::u16string nt = u16(L"\\??\\" + dir), final_path = u16(L"\\\\?\\" + dir);
  const Traced t = trace({probe(), L"nt-ops", dir});
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_EQ(between_markers(t.records, dir), quarn::test_support::nt_ops_records(nt, final_path));
  EXPECT_FALSE(t.tally.overflow);
  EXPECT_EQ(t.tally.unpublished, 0u);
  EXPECT_EQ(t.tally.damaged, 0u);
}

TEST(Tracing, ExitCodeIsTheProgramsOwn) {
  work_dir();
  EXPECT_EQ(trace({probe(), L"exit", L"7"}).exit_code, 7u);
  EXPECT_EQ(trace({probe(), L"exit", L"0"}).exit_code, 0u);
}

// Every function of the hook table that the system exports is patched in a
// traced process, the process functions in kernelbase where it has them;
// an untraced process has all of them as the system made them.
TEST(Tracing, EveryExportedTableEntryIsHooked) {
  const std::wstring dir = work_dir();
  const Traced traced = trace({probe(), L"entries", dir + L"\\traced"});
  ASSERT_EQ(traced.exit_code, 0u) << traced.err;
  const RunResult plain = run({probe(), L"entries", dir + L"\\plain"});
  ASSERT_EQ(plain.exit_code, 0u) << plain.err;
  const std::string t = read_file(dir + L"\\traced"), p = read_file(dir + L"\\plain");
  EXPECT_EQ(t.find(" plain"), std::string::npos) << t;
  EXPECT_EQ(p.find(" patched"), std::string::npos) << p;
  EXPECT_NE(t.find("CreateProcessW kernelbase patched\nCreateProcessA kernelbase patched\n"
                   "CreateProcessAsUserW kernelbase patched\nCreateProcessAsUserA kernelbase patched\n"
                   "NtCreateUserProcess ntdll patched\n"),
            std::string::npos)
      << t;
}

// The DLL refuses to be loaded into a process that the kit did not create.
TEST(Tracing, LoadLibraryIntoAnOrdinaryProcessFails) {
  work_dir();
  const RunResult r = run({probe(), L"loadlibrary", tracing_dll()});
  EXPECT_EQ(r.exit_code, 0u) << r.out;
  EXPECT_NE(r.out.find("loaded=0"), std::string::npos) << r.out;
}

// Several processes with several threads each, all recording at once: every
// attempt is there exactly once and every record is whole.
TEST(Tracing, ConcurrentProcessesAndThreads) {
  expect_load_counted_exactly(probe(), 4, 4, 100);
}

}  // namespace
}  // namespace e2e
