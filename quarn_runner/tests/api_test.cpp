// The C interface's record reading over crafted channels, and the message
// plumbing; misuse from C is in c_api_test.c.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api.h"
#include "task_api.h"
#include "quarn_runner/channel.h"
#include "quarn_runner/quarn_runner.h"
#include "quarn_shared/ipc/channel_file.h"
#include "support/crafted_channel.h"

namespace {

using namespace quarn::test_support;

// Holds copies of the text, so a record can be checked after read_all has closed the handles it
// came from.
struct Seen {
  std::uint64_t slot;
  int mode;
  std::string path;
  std::u16string units;
  bool lossy;
};

struct Read {
  std::vector<Seen> records;
  quarn_records_summary summary{};
};

// Reads a channel through the C interface from open to close. The channel is closed before the
// first record is fetched, so each use also checks that open records do not need the caller's
// channel handle. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
Read read_all(const std::filesystem::path& file) {
  Read out;
  quarn_error error;
  quarn_channel* channel = nullptr;
  EXPECT_EQ(quarn_channel_open(file.string().c_str(), &channel, &error), QUARN_OK) << error.message;
  quarn_records* records = nullptr;
  EXPECT_EQ(quarn_records_open(channel, &records, &error), QUARN_OK) << error.message;
  EXPECT_EQ(quarn_channel_close(channel, &error), QUARN_OK);
  for (;;) {
    quarn_record r{};
    int32_t has = 0;
    EXPECT_EQ(quarn_records_next(records, &r, &has, &error), QUARN_OK) << error.message;
    // The end is not an error: the call still returns QUARN_OK and only clears the flag.
    if (!has) break;
    out.records.push_back({r.slot, r.mode, std::string(r.path, r.path_size),
                           std::u16string(reinterpret_cast<const char16_t*>(r.path_units), r.path_unit_count),
                           r.path_lossy != 0});
    // The size excludes a terminating NUL, which must still be there for callers that treat the
    // path as a C string.
    EXPECT_EQ(r.path[r.path_size], '\0');
  }
  EXPECT_EQ(quarn_records_summary_get(records, &out.summary, &error), QUARN_OK);
  EXPECT_EQ(quarn_records_close(records, &error), QUARN_OK);
  return out;
}

// Five slots are claimed: 0, 3 and 4 hold good records, 1 stays empty and 2 is damaged. The reader
// must step over the bad ones, keep the original slot numbers and count each kind apart, 3 + 1 +
// 1.
TEST(QuarnRunnerRecords, RecordsInSlotOrderWithUnpublishedAndDamagedCounted) {
  TempDir dir;
  ZeroRegion region(channel_size(4096));
  std::byte* r = region.data();
  std::uint32_t at = 0;
  const std::uint32_t a = put_record(r, at, quarn::AccessMode::Write, u"C:\\out\\b.txt");
  // An index entry packs the record's offset into the low 32 bits and its size into the high 32
  // bits.
  put_index_entry(r, 0, at | (std::uint64_t(a) << 32));
  at += a;
  // Slot 1 claimed, never published; slot 2 points outside the data area.
  put_index_entry(r, 2, (std::uint64_t(4000) << 32) | 4000);
  // Slot 3 points back to an earlier offset: claim order is not offset order.
  const std::uint32_t b = put_record(r, at, quarn::AccessMode::ReadDir, u"C:\\\u00e9t\u00e9");
  put_index_entry(r, 3, at | (std::uint64_t(b) << 32));
  at += b;
  // A high surrogate followed by an ordinary letter has no valid UTF-8 form, which makes this path
  // lossy.
  const char16_t lone[] = {u'x', char16_t(0xD800), u'y'};
  const std::uint32_t c = put_record(r, at, quarn::AccessMode::Read, std::u16string_view(lone, 3));
  put_index_entry(r, 4, at | (std::uint64_t(c) << 32));
  at += c;
  // The count covers claimed slots, including the empty and the damaged one; with 3 here, slots 3
  // and 4 would be beyond it.
  put_record_count(r, 5);
  put_byte_cursor(r, at);
  save_region(dir / "c.channel", region, 5, at);

  const Read got = read_all(dir / "c.channel");
  ASSERT_EQ(got.records.size(), 3u);
  EXPECT_EQ(got.records[0].slot, 0u);
  EXPECT_EQ(got.records[0].mode, QUARN_MODE_WRITE);
  EXPECT_EQ(got.records[0].path, "C:\\out\\b.txt");
  EXPECT_FALSE(got.records[0].lossy);
  EXPECT_EQ(got.records[1].slot, 3u);
  EXPECT_EQ(got.records[1].mode, QUARN_MODE_READ_DIR);
  EXPECT_EQ(got.records[1].path, "C:\\\xc3\xa9t\xc3\xa9");
  // An unpaired surrogate: U+FFFD in the UTF-8 form, the exact unit beside it.
  EXPECT_EQ(got.records[2].path, "x\xef\xbf\xbdy");
  EXPECT_EQ(got.records[2].units, std::u16string(lone, 3));
  EXPECT_TRUE(got.records[2].lossy);
  EXPECT_EQ(got.summary.records, 3u);
  EXPECT_EQ(got.summary.unpublished, 1u);
  EXPECT_EQ(got.summary.damaged, 1u);
  EXPECT_EQ(got.summary.overflowed, 0);
}

// The byte cursor of 200 lies past the 64 bytes given to the data, and the count has only its top
// bit set. The record in slot 0 must still come out, with the overflow flagged and no slot
// reported as unpublished.
TEST(QuarnRunnerRecords, OverflowIsReportedAndPublishedRecordsStillRead) {
  TempDir dir;
  ZeroRegion region(channel_size(64));
  std::byte* r = region.data();
  const std::uint32_t a = put_record(r, 0, quarn::AccessMode::Read, u"C:\\a");
  // The record starts at offset 0, so the entry is just its size in the high half.
  put_index_entry(r, 0, std::uint64_t(a) << 32);
  put_record_count(r, 0x8000000000000000ull);
  put_byte_cursor(r, 200);
  save_region(dir / "o.channel", region, 1, a);
  const Read got = read_all(dir / "o.channel");
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].path, "C:\\a");
  EXPECT_EQ(got.summary.overflowed, 1);
  EXPECT_EQ(got.summary.unpublished, 0u);
}

// Opening the channel succeeds; the count is refused only when its records are opened. One more
// than MAX_RECORDS is the smallest count that must fail.
TEST(QuarnRunnerRecords, AChannelWithACountPastTheIndexIsRefused) {
  TempDir dir;
  ZeroRegion region(channel_size(0));
  put_record_count(region.data(), std::uint64_t(quarn::MAX_RECORDS) + 1);
  save_region(dir / "bad.channel", region, 0, 0);
  quarn_error error;
  quarn_channel* channel = nullptr;
  ASSERT_EQ(quarn_channel_open((dir / "bad.channel").string().c_str(), &channel, &error), QUARN_OK);
  // A non-null start value that is never dereferenced: the check for null below then proves that
  // the failed call cleared the output.
  quarn_records* records = reinterpret_cast<quarn_records*>(&error);
  EXPECT_EQ(quarn_records_open(channel, &records, &error), QUARN_ERR_CHANNEL);
  EXPECT_EQ(records, nullptr);
  EXPECT_NE(std::string(error.message).find("bad.channel"), std::string::npos) << error.message;
  quarn_channel_close(channel, nullptr);
}

// A temporary channel made while its task starts takes a name drawn at
// random and only if nobody has it. Should the name be taken by then (a file
// put there by someone else), the channel is an error: its records are that
// error too, never the records of the file that is there.
TEST(QuarnRunnerChannel, ADeferredChannelWhoseNameIsTakenNeverReadsTheFileThere) {
  auto deferred = quarn::runner::Channel::create_deferred(quarn::MIN_CHANNEL_SIZE);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<quarn::runner::Channel>>(deferred));
  const auto channel = std::get<std::shared_ptr<quarn::runner::Channel>>(deferred);
  ASSERT_FALSE(std::filesystem::exists(channel->path()));
  ASSERT_FALSE(quarn::create_channel_file(channel->path(), quarn::MIN_CHANNEL_SIZE).has_value());
  const auto made = channel->made();
  EXPECT_TRUE(made.has_value());
  EXPECT_EQ(channel->file(), nullptr);
  const auto read = quarn::runner::read_channel_records(*channel);
  const auto* error = std::get_if<quarn::runner::ApiError>(&read);
  EXPECT_NE(error, nullptr) << "the file put at the channel's name was read as its channel";
  if (error != nullptr && made) {
    EXPECT_EQ(error->message, made->message);
  }
  std::error_code ec;
  std::filesystem::remove(channel->path(), ec);
}

TEST(QuarnRunnerMessages, ALongMessageIsCutAtACharacterBoundary) {
  quarn_error error;
  // 'é' is two bytes: a cut inside one must step back over it.
  for (std::size_t lead = 1015; lead <= 1022; ++lead) {
    // The eight lead lengths shift where the two-byte characters begin: at odd offsets for 1015,
    // at even ones for 1016. A cut at a fixed offset therefore falls between characters in some
    // rounds and inside one in others.
    std::string message(lead, 'a');
    while (message.size() < 2000) message += "\xc3\xa9";
    quarn::runner::fill_error(&error, QUARN_ERR_OS, message, 5);
    const std::string got(error.message);
    // Strictly less, since the buffer must also hold the terminating NUL.
    ASSERT_LT(got.size(), std::size_t(QUARN_MESSAGE_CAPACITY)) << lead;
    ASSERT_EQ(got.substr(got.size() - 3), "...") << lead;
    const std::string kept = got.substr(0, got.size() - 3);
    // What is kept must be an unchanged start of the message; only the three dots are added.
    EXPECT_EQ(kept, message.substr(0, kept.size())) << lead;
    // Whole characters only: the kept part ends after a complete 'é' or an 'a'.
    EXPECT_TRUE(kept.back() == 'a' || (kept.size() >= 2 && kept.substr(kept.size() - 2) == "\xc3\xa9")) << lead;
    EXPECT_EQ(error.os_error, 5u);
  }
  // The longest message that fits together with its NUL: it must arrive whole, without dots.
  quarn::runner::fill_error(&error, QUARN_ERR_OS, std::string(QUARN_MESSAGE_CAPACITY - 1, 'b'), 0);
  EXPECT_EQ(std::string(error.message), std::string(QUARN_MESSAGE_CAPACITY - 1, 'b'));
}

// An exception must not cross into C callers, so api_call turns it into a status. The thrown int
// is no std::exception and checks the catch for unknown types, while bad_alloc has a status of its
// own. Both messages carry the entry point's name. The lambdas state their return type because a
// body that only throws would be deduced as void.
TEST(QuarnRunnerMessages, NoExceptionLeavesAnEntryPoint) {
  quarn_error error;
  EXPECT_EQ(quarn::runner::api_call(&error, "quarn_example", []() -> quarn::runner::Outcome { throw 42; }),
            QUARN_ERR_INTERNAL);
  EXPECT_STREQ(error.message, "quarn_example failed inside the library");
  EXPECT_EQ(quarn::runner::api_call(&error, "quarn_example",
                                    []() -> quarn::runner::Outcome { throw std::bad_alloc(); }),
            QUARN_ERR_NO_MEMORY);
  EXPECT_STREQ(error.message, "quarn_example ran out of memory");
}

}  // namespace

namespace {

// A task whose waits are scripted: the C interface's bookkeeping around the
// platform layer, without a process.
class ScriptedTask final : public quarn::runner::Task {
 public:
  // The counter belongs to the test, not to the task: register_task takes the task over, and the
  // test still needs to see how often the platform layer was asked.
  explicit ScriptedTask(std::vector<std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError>> waits,
                        int* waits_made)
      : waits_(std::move(waits)), waits_made_(waits_made) {}
  std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError> wait() override {
    // Each call uses up one scripted answer. A call past the end throws from at(), so an
    // unexpected extra wait cannot pass as a success.
    return waits_.at(std::size_t((*waits_made_)++));
  }
  void interrupt() override { ++interrupts; }
  int interrupts = 0;

 private:
  std::vector<std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError>> waits_;
  int* waits_made_;
};

// The script holds a failure followed by a success. If the second quarn_task_wait reached the task
// again, it would return QUARN_OK, so the same error in both rounds shows that the first outcome
// is stored.
TEST(QuarnRunnerTask, AFailedWaitStaysFailed) {
  int waits = 0;
  quarn::runner::FinishedTask fine;
  fine.result.exit_code = 0;
  quarn_task* task = quarn::runner::register_task(std::make_unique<ScriptedTask>(
      std::vector<std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError>>{
          quarn::runner::ApiError{QUARN_ERR_OS, "cannot wait for the task: (os error 6)", 6}, fine},
      &waits));
  quarn_error error;
  quarn_task_result result{};
  for (int round = 0; round < 2; ++round) {
    // Set anew each round, so that the zero below can only come from the call itself.
    result.exit_code = 77;
    EXPECT_EQ(quarn_task_wait(task, &result, &error), QUARN_ERR_OS) << round;
    EXPECT_STREQ(error.message, "cannot wait for the task: (os error 6)");
    EXPECT_EQ(error.os_error, 6u);
    EXPECT_EQ(result.exit_code, 0u);  // cleared, never a stale or made-up code
  }
  EXPECT_EQ(waits, 1);  // the platform was asked once; the failure is kept
  std::size_t count = 9;
  // A failed wait leaves no result to query, and the message must tell this apart from a task not
  // yet waited for.
  EXPECT_EQ(quarn_task_ignored_count(task, 0, &count, &error), QUARN_ERR_STATE);
  EXPECT_NE(std::string(error.message).find("wait failed"), std::string::npos) << error.message;
  EXPECT_EQ(quarn_task_close(task, &error), QUARN_OK);
  // A closed handle is still recognised as such and answered with an error.
  EXPECT_EQ(quarn_task_wait(task, &result, &error), QUARN_ERR_BAD_HANDLE);
}

// The script has a single answer, so the second round can only succeed from the stored result. The
// ignored paths are refused before the wait and remain readable after repeated ones.
TEST(QuarnRunnerTask, ASecondWaitGivesTheFirstResultAndTheIgnoredPathsStay) {
  int waits = 0;
  quarn::runner::FinishedTask done;
  done.result.exit_code = 3;
  done.result.terminated = 1;
  done.result.survivors = 2;
  done.ignored_inputs = {"C:\\in\\a", "C:\\in\\b"};
  done.ignored_outputs = {"C:\\out"};
  quarn_task* task = quarn::runner::register_task(std::make_unique<ScriptedTask>(
      std::vector<std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError>>{done}, &waits));
  quarn_error error;
  std::size_t count = 0;
  EXPECT_EQ(quarn_task_ignored_count(task, 0, &count, &error), QUARN_ERR_STATE);
  EXPECT_NE(std::string(error.message).find("not been waited for"), std::string::npos);
  quarn_task_result result{};
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(quarn_task_wait(task, &result, &error), QUARN_OK);
    EXPECT_EQ(result.exit_code, 3u);
    EXPECT_EQ(result.terminated, 1);
    EXPECT_EQ(result.survivors, 2u);
  }
  EXPECT_EQ(waits, 1);
  ASSERT_EQ(quarn_task_ignored_count(task, 0, &count, &error), QUARN_OK);
  EXPECT_EQ(count, 2u);
  const char* path = nullptr;
  // The first number selects the list, 0 for inputs and 1 for outputs; the second is a zero-based
  // index, so 1 gives the second input.
  ASSERT_EQ(quarn_task_ignored_path(task, 0, 1, &path, &error), QUARN_OK);
  EXPECT_STREQ(path, "C:\\in\\b");
  ASSERT_EQ(quarn_task_ignored_path(task, 1, 0, &path, &error), QUARN_OK);
  EXPECT_STREQ(path, "C:\\out");
  // The only output has index 0, so 1 is just past the end. The path still points to the previous
  // answer, and the call must clear it.
  EXPECT_EQ(quarn_task_ignored_path(task, 1, 1, &path, &error), QUARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(path, nullptr);
  // There is no list 2; an unknown selector is an error, not an empty list.
  EXPECT_EQ(quarn_task_ignored_count(task, 2, &count, &error), QUARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(quarn_task_close(task, &error), QUARN_OK);
}

TEST(QuarnRunnerTask, TheProcessTableIsOnlyOfATaskStartedWithItAndWaitedFor) {
  int waits = 0;
  quarn_task* task = quarn::runner::register_task(std::make_unique<ScriptedTask>(
      std::vector<std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError>>{quarn::runner::FinishedTask{}},
      &waits));
  quarn_error error;
  const char* json = "stale";
  std::size_t size = 9;
  EXPECT_EQ(quarn_task_processes_json(task, &json, &size, &error), QUARN_ERR_STATE);
  EXPECT_EQ(json, nullptr);
  EXPECT_EQ(size, 0u);
  quarn_task_result result{};
  ASSERT_EQ(quarn_task_wait(task, &result, &error), QUARN_OK);
  EXPECT_EQ(quarn_task_processes_json(task, &json, &size, &error), QUARN_ERR_INVALID_ARGUMENT);
  EXPECT_NE(std::string(error.message).find("not started with its process table"), std::string::npos)
      << error.message;
  EXPECT_EQ(quarn_task_processes_json(task, nullptr, &size, &error), QUARN_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(quarn_task_close(task, &error), QUARN_OK);
  EXPECT_EQ(quarn_task_processes_json(task, &json, &size, &error), QUARN_ERR_BAD_HANDLE);
}

}  // namespace

namespace {

TEST(QuarnRunnerManifest, ATasksDeclarationsEndAndDllGoIntoTheManifest) {
  TempDir dir;
  ZeroRegion region(channel_size(4096));
  std::byte* r = region.data();
  std::uint32_t at = 0;
  std::uint64_t slot = 0;
  auto add = [&](quarn::AccessMode mode, std::u16string_view path) {
    const std::uint32_t n = put_record(r, at, mode, path);
    put_index_entry(r, slot++, at | (std::uint64_t(n) << 32));
    at += n;
  };
  add(quarn::AccessMode::Read, u"\\??\\C:\\src\\a.c");
  add(quarn::AccessMode::Read, u"C:\\cache\\in\\x");
  add(quarn::AccessMode::Read, u"C:\\bin\\quarn_preload_windows.dll");
  add(quarn::AccessMode::Write, u"C:\\out\\a.o");
  put_record_count(r, slot);
  put_byte_cursor(r, at);
  save_region(dir / "m.channel", region, slot, at);

  int waits = 0;
  quarn::runner::FinishedTask done;
  done.result.exit_code = 2;
  done.result.terminated = 1;
  done.result.survivors = 1;
  done.declarations.ignored_inputs = {u"C:\\cache\\in"};
  done.declarations.env.push_back({quarn::runner::manifest::EnvRequest::Kind::Name, u"PATH", true, {}});
  done.tracing_dlls = {u"C:\\bin\\quarn_preload_windows.dll"};
  done.channel = dir / "m.channel";
  quarn_task* task = quarn::runner::register_task(std::make_unique<ScriptedTask>(
      std::vector<std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError>>{done}, &waits));

  quarn_error error;
  quarn_channel* channel = nullptr;
  ASSERT_EQ(quarn_channel_open((dir / "m.channel").string().c_str(), &channel, &error), QUARN_OK);
  quarn_manifest* manifest = nullptr;
  // Before the wait the task's outcome is not known.
  EXPECT_EQ(quarn_manifest_build(channel, task, nullptr, 0, &manifest, &error), QUARN_ERR_STATE);
  quarn_task_result result;
  ASSERT_EQ(quarn_task_wait(task, &result, &error), QUARN_OK);
  ASSERT_EQ(quarn_manifest_build(channel, task, nullptr, 0, &manifest, &error), QUARN_OK) << error.message;
  const char* json = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(quarn_manifest_json(manifest, &json, &size, &error), QUARN_OK);
  const std::string doc(json, size);
  int32_t complete = 1;
  ASSERT_EQ(quarn_manifest_complete(manifest, &complete, &error), QUARN_OK);
  EXPECT_EQ(complete, 0);
  EXPECT_NE(doc.find("\"complete\": false"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"terminated\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"exit_code\": 2"), std::string::npos) << doc;
  EXPECT_NE(doc.find("C:\\\\src\\\\a.c"), std::string::npos) << doc;  // prefix dropped
  EXPECT_EQ(doc.find("\\\\??\\\\"), std::string::npos) << doc;
  EXPECT_NE(doc.find("C:\\\\out\\\\a.o"), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"PATH\""), std::string::npos) << doc;
  // The ignored folder's file and the DLL are not inputs.
  EXPECT_EQ(doc.find("C:\\\\cache\\\\in\\\\x"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("quarn_preload_windows.dll"), std::string::npos) << doc;
  EXPECT_EQ(quarn_manifest_close(manifest, &error), QUARN_OK);
  EXPECT_EQ(quarn_task_close(task, &error), QUARN_OK);
  EXPECT_EQ(quarn_channel_close(channel, &error), QUARN_OK);
}

// Records that are not the task's own would give a manifest that looks
// complete and names none of its accesses: an untraced task, or one traced
// into another channel, is refused.
TEST(QuarnRunnerManifest, OnlyTheTasksOwnChannelMakesItsManifest) {
  TempDir dir;
  for (const char* name : {"mine.channel", "other.channel"}) {
    ZeroRegion region(channel_size(4096));
    save_region(dir / name, region, 0, 0);
  }
  quarn_error error;
  quarn_channel* other = nullptr;
  ASSERT_EQ(quarn_channel_open((dir / "other.channel").string().c_str(), &other, &error), QUARN_OK) << error.message;
  // An empty path stands for a task that ran without tracing. Both tasks are waited for
  // successfully, so the refusal can only concern the channel and not the task's state.
  const struct {
    const char* name;
    std::filesystem::path traced_into;
  } cases[] = {{"untraced", {}}, {"traced elsewhere", dir / "mine.channel"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int waits = 0;
    quarn::runner::FinishedTask done;
    done.channel = c.traced_into;
    quarn_task* task = quarn::runner::register_task(std::make_unique<ScriptedTask>(
        std::vector<std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError>>{done}, &waits));
    quarn_task_result result;
    ASSERT_EQ(quarn_task_wait(task, &result, &error), QUARN_OK);
    // Any non-null address will do; it is only there to show that the refused build sets the
    // output to null.
    quarn_manifest* manifest = reinterpret_cast<quarn_manifest*>(&waits);
    EXPECT_EQ(quarn_manifest_build(other, task, nullptr, 0, &manifest, &error), QUARN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(manifest, nullptr);
    // The message has to say which case it is: that the task was untraced, or which channel it was
    // really traced into.
    EXPECT_NE(std::string(error.message).find(c.traced_into.empty() ? "untraced" : "mine.channel"), std::string::npos)
        << error.message;
    EXPECT_EQ(quarn_task_close(task, &error), QUARN_OK);
  }
  EXPECT_EQ(quarn_channel_close(other, &error), QUARN_OK);
}

}  // namespace
