// A traced process's children: created through either create-process
// function they start with the DLL and the very same payload, their image is
// recorded as Read by the parent, and what they touch is recorded by their
// own copy of the DLL.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace e2e {
namespace {

using enum quarn::AccessMode;

std::string traced_report(const std::wstring& channel) { return "dll=1 payload=" + expected_payload_hex(channel) + "\n"; }
const std::string UNTRACED_REPORT = "dll=0 payload=\n";

Record image_of_probe() { return {Read, u16(L"\\??\\" + probe())}; }

TEST(Propagation, CreateProcessWRunningChild) {
  const std::wstring dir = work_dir();
  const Traced t = trace({probe(), L"spawn-w", L"open", dir + L"\\by-child"});
  // 0: the child ran and the caller's process information held valid handles and ids.
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_TRUE(contains(t.records, image_of_probe()));
  EXPECT_TRUE(contains(t.records, {Read, u16(L"\\??\\" + dir + L"\\by-child")}));
  EXPECT_FALSE(t.tally.overflow);
}

// CreateProcessAsUserW/A reach the system's creation without passing through
// CreateProcessW/A; their children get the DLL and the payload all the same.
TEST(Propagation, CreateProcessAsUserChildrenAreTraced) {
  const std::wstring dir = work_dir();
  for (const std::wstring form : {L"W", L"A"}) {
    SCOPED_TRACE(utf8(u16(form)));
    const std::wstring file = dir + L"\\report-" + form;
    const Traced t = trace({probe(), L"spawn-as-user", form, L"report", file});
    ASSERT_EQ(t.exit_code, 0u) << t.err;
    EXPECT_EQ(read_file(file), traced_report(dir + L"\\channel"));
    EXPECT_TRUE(contains(t.records, image_of_probe()));
    EXPECT_TRUE(contains(t.records, {Write, u16(L"\\??\\" + file)}));  // written by the child
    EXPECT_FALSE(t.tally.overflow);
  }
}

TEST(Propagation, CreateProcessASuspendedChildHoldsDllAndPayload) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\report";
  const Traced t = trace({probe(), L"spawn-a-suspended", file, L"report", file});
  // 94: the child ran before its parent resumed it; 95: no DLL in its imports.
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_EQ(read_file(file), traced_report(dir + L"\\channel"));
  EXPECT_TRUE(contains(t.records, image_of_probe()));
}

TEST(Propagation, NoProcessInformation) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\report";
  const Traced t = trace({probe(), L"spawn-w", L"--no-info", L"report", file});
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_EQ(read_file(file), traced_report(dir + L"\\channel"));
}

// Every process of the tree, grandchildren too, holds the payload byte for
// byte as the runner wrote it.
TEST(Propagation, GrandchildrenCarryTheSamePayload) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\report";
  const Traced t = trace({probe(), L"spawn-w", L"spawn-w", L"spawn-w", L"report", file});
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_EQ(read_file(file), traced_report(dir + L"\\channel"));
  EXPECT_TRUE(contains(t.records, {Write, u16(L"\\??\\" + file)}));  // written by the great-grandchild
}

// A create-process call that arrives while the same thread is already inside
// the hook goes straight to the system: that child is untraced, and the
// channel says records are missing.
TEST(Propagation, NestedCallOnOneThreadPassesStraightThrough) {
  const std::wstring dir = work_dir();
  const std::wstring outer = dir + L"\\outer", inner = dir + L"\\inner";
  const Traced t = trace({probe(), L"nested", outer, inner});
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_EQ(read_file(outer), traced_report(dir + L"\\channel"));
  EXPECT_EQ(read_file(inner), UNTRACED_REPORT);
  EXPECT_FALSE(contains(t.records, {Write, u16(L"\\??\\" + inner)}));
  EXPECT_TRUE(t.tally.overflow);
}

// A process made by NtCreateUserProcess itself starts without the DLL: its
// image is recorded, exactly as the attribute named it, and the channel says
// that records are missing.
TEST(Propagation, DirectNtCreateUserProcessIsUntracedButItsImageRecorded) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\report";
  const Traced t = trace({probe(), L"nt-create", probe(), file});
  ASSERT_EQ(t.exit_code, 0u) << t.err;
  EXPECT_EQ(read_file(file), UNTRACED_REPORT);
  EXPECT_TRUE(contains(t.records, image_of_probe()));
  EXPECT_FALSE(contains(t.records, {Write, u16(L"\\??\\" + file)}));
  EXPECT_TRUE(t.tally.overflow);
}

// The record stands for the attempt: written before the call, it stays when
// the creation fails.
TEST(Propagation, FailedNtCreateUserProcessStillRecordsItsImage) {
  const std::wstring dir = work_dir();
  const std::wstring missing = dir + L"\\no-such-image.exe";
  const Traced t = trace({probe(), L"nt-create", missing, dir + L"\\report"});
  EXPECT_EQ(t.exit_code, 92u) << t.err;  // the probe's "creation failed"
  EXPECT_TRUE(contains(t.records, {Read, u16(L"\\??\\" + missing)}));
  EXPECT_FALSE(t.tally.overflow);  // no process, nothing untraced
}

// A payload naming a channel file that is not there: the tree runs untraced,
// and children are still given the DLL and the payload.
TEST(Propagation, MissingChannelFileTreeRunsUntracedWithTheDll) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\report", channel = dir + L"\\no-such-folder\\channel";
  const std::string payload = expected_payload_hex(channel);
  const RunResult r = run({probe(), L"launch", tracing_dll(), std::wstring(payload.begin(), payload.end()), probe(),
                           L"spawn-w", L"report", file});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(read_file(file), traced_report(channel));
}

}  // namespace
}  // namespace e2e
