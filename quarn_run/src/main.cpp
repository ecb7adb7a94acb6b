// quarn_run: runs a program with its whole process tree traced and prints the
// file accesses the tree made, once its last process has ended.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interrupts.h"
#include "kit/phase_times.h"
#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "manifest_output.h"
#include "report_output.h"
#include "windows/output_clash.h"
#include "quarn_runner/channel.h"
#include "quarn_runner/command_line.h"
#include "quarn_runner/listing.h"
#include "quarn_runner/processes.h"
#include "quarn_runner/windows/output_file.h"
#include "quarn_runner/records.h"
#include "quarn_runner/task.h"
#include "quarn_shared/ipc/channel_file.h"
#include "quarn_shared/ipc/channel_reader.h"
#include "quarn_shared/path_spelling.h"
#include "quarn_version/version.h"
#include "run_options.h"

namespace {

using namespace quarn::run;
using quarn::runner::format_ignored;
using quarn::runner::Survivor;
using quarn::runner::TaskEndReason;
using quarn::runner::TaskOutcome;

void print_error(const std::string& message) {
  std::fprintf(stderr, "quarn_run: %s\n", message.c_str());
  std::fflush(stderr);
}

// Set once a wrong command line is told. Such a run writes nothing, not even
// its phase times: their file may be the very one the refusal protects (the
// program, an argument).
bool usage_refused = false;

// A wrong command line: its one line, and where the usage is.
int usage_error(const std::string& message) {
  usage_refused = true;
  std::fprintf(stderr, "quarn_run: %s\n%s", message.c_str(), TRY_HELP);
  std::fflush(stderr);
  return EXIT_USAGE;
}

std::u16string to_u16(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }
std::wstring to_w(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// The exit code for a failure before or while the task ran.
int exit_code_for(quarn_status status) {
  switch (status) {
    case QUARN_ERR_INVALID_ARGUMENT: return EXIT_USAGE;
    case QUARN_ERR_PROGRAM_NOT_FOUND:
    case QUARN_ERR_NO_DIRECTORY: return EXIT_NOT_FOUND;
    case QUARN_ERR_CANNOT_START: return EXIT_CANNOT_START;
    default: return EXIT_RUNNER_FAILED;
  }
}

// Names what the grace period's end terminated.
void report_survivors(const TaskOutcome& outcome, const RunOptions& options) {
  const std::string program = "'" + lum_ipc_str::utf16_to_utf8_lossy(options.command[0]) + "'";
  print_error("warning: " + program + " ended, but " + std::to_string(outcome.survivors.size()) +
              " process(es) of its tree did not end within the grace period of " +
              std::to_string(*options.grace_seconds) + " s; terminated:");
  for (const Survivor& s : outcome.survivors)
    print_error("  pid " + std::to_string(s.pid) + " " +
                (s.image.empty() ? std::string("(image unknown)") : lum_ipc_str::utf16_to_utf8_lossy(s.image)));
}

// The task's process table beside its channel (--processes), or the error
// text.
std::variant<quarn::runner::ProcessTable, std::string> read_processes(const quarn::runner::FinishedTask& done,
                                                                      const quarn::ChannelReader& channel) {
  return quarn::runner::read_process_table_file(done.process_table->path(), channel, done.tree.exits);
}

// What the process table could not say, where a reader looks for losses.
void report_process_losses(const quarn::runner::ProcessLosses& l) {
  if (l.no_entry != 0)
    print_error("warning: " + std::to_string(l.no_entry) + " process(es) found the process table full");
  if (l.unwritten != 0)
    print_error("warning: " + std::to_string(l.unwritten) + " process table entries claimed but never completed");
  if (l.unowned_slots != 0)
    print_error("warning: " + std::to_string(l.unowned_slots) + " record(s) name no process");
  if (l.strings_cut) print_error("warning: image paths or command lines did not fit the process table");
  if (l.damaged != 0) print_error("warning: " + std::to_string(l.damaged) + " damaged process table entries");
  if (l.unreadable_entries + l.unreadable_owners != 0)
    print_error("warning: the process table file could not be read in places (a page could not be paged in): " +
                std::to_string(l.unreadable_entries) + " entries, the owners of " +
                std::to_string(l.unreadable_owners) + " slots");
}

// The warnings a reader of the listing must not miss.
void warn_tally(const quarn::ChannelTally& tally) {
  if (tally.overflow)
    print_error("warning: records were lost or could not be recorded: the trace is incomplete (the channel filled, "
                "or an access or a process could not be traced; a full channel needs a larger --channel-size)");
  if (tally.unpublished.value_or(0) != 0)
    print_error("warning: " + std::to_string(*tally.unpublished) +
                " record(s) claimed but never completed (a process ended while recording)");
  if (tally.damaged != 0) print_error("warning: " + std::to_string(tally.damaged) + " damaged entries ignored");
}

// Prints the records (with --processes each with its process, then the
// tree) and the warnings a reader of the listing must not miss.
void report_channel(const quarn::runner::ChannelRecords& records, const quarn::runner::ProcessTable* processes,
                    bool json, std::FILE* out) {
  kit::phase::Scope timed("run-report");
  const auto format = json ? quarn::runner::DumpFormat::Json : quarn::runner::DumpFormat::Text;
  const auto tally = quarn::runner::print_channel(records.reader, format, out, processes);
  if (processes) quarn::runner::print_processes(*processes, format, out);
  std::fflush(out);
  if (processes) report_process_losses(processes->losses);
  warn_tally(tally);
}

// --follow: the records listed as they are published, while another thread
// waits for the tree; returns that wait's result once the follower has read
// the last slot. The listing is flushed after each batch, so that a reader
// of the file or the pipe sees each line at once.
std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError> follow_task(quarn::runner::Task& task,
                                                                            quarn::runner::ChannelFollower& follower,
                                                                            quarn::runner::SlotLines& lines,
                                                                            std::FILE* out) {
  std::optional<std::variant<quarn::runner::FinishedTask, quarn::runner::ApiError>> waited;
  std::atomic<bool> over{false};
  std::thread waiter([&] {
    waited = task.wait();
    over = true;
  });
  const auto visit = [&](const quarn::ChannelSlot& slot) { lines.add(slot); };
  while (!follower.finished()) {
    // The end is asked before the channel is read: a poll after the tree's
    // end finds every record in the index.
    const bool ended = over.load() || task.tree_ended();
    const std::uint64_t before = follower.next_slot();
    follower.poll(ended, visit);
    if (follower.next_slot() != before) std::fflush(out);
    // The writers tell nobody (they never wait for a reader): look again
    // after a millisecond, and no sooner even while records flow, since a
    // reader that reads the header's line without pause slows every append
    // that must take the line back (bench_follow_cost).
    if (!ended) Sleep(1);
  }
  waiter.join();
  return std::move(*waited);
}

int run(const RunOptions& options) {
  // Before anything is made: an output that names another one, the program,
  // a file the task is given or the tracing DLLs.
  if (auto clash = check_outputs(options)) return usage_error(clash->message);
  auto command_line = quarn::runner::task_command_line(options.command);
  if (auto* error = std::get_if<quarn::runner::ApiError>(&command_line)) return usage_error(error->message);
  std::optional<quarn::runner::OutputFile> output;
  if (options.output) {
    auto made = quarn::runner::OutputFile::create(*options.output, "output");
    if (auto* error = std::get_if<std::string>(&made)) {
      print_error(*error);
      return EXIT_RUNNER_FAILED;
    }
    output.emplace(std::get<quarn::runner::OutputFile>(std::move(made)));
  }
  std::FILE* out = output ? output->stream() : stdout;

  // Before anything of the task exists: a manifest that cannot be written
  // fails the run now rather than after the task.
  auto prepared = prepare_manifest(options);
  if (auto* error = std::get_if<std::string>(&prepared)) {
    print_error(*error);
    return EXIT_RUNNER_FAILED;
  }
  auto& manifest = std::get<std::optional<quarn::runner::manifest::ManifestFile>>(prepared);
  auto prepared_report = prepare_report(options);
  if (auto* error = std::get_if<std::string>(&prepared_report)) {
    print_error(*error);
    return EXIT_RUNNER_FAILED;
  }
  auto& report = std::get<std::optional<quarn::runner::OutputFile>>(prepared_report);

  quarn::runner::TaskSettings settings;
  settings.command = options.command;
  settings.command_line = std::get<std::u16string>(std::move(command_line));
  settings.env = options.env;
  settings.no_trace = !options.trace;
  if (options.grace_seconds) settings.grace_ms = *options.grace_seconds * 1000;
  settings.ipc_log = options.ipc_log;
  // The whole path: the task's processes append to it from wherever they are.
  if (options.phase_times) settings.phase_times = quarn::path_spelling::full_path(*options.phase_times);
  // The report shows which process made each record: it needs the table
  // too (the listing and the manifest show it only with --processes).
  settings.process_table = options.processes || options.report.has_value();
  if (options.trace) {
    // A kept channel (--channel) is the user's file; a temporary one goes
    // whenever the runner goes, and is made while the task starts (the
    // task's root runs once it is there), unless --follow reads it first.
    kit::phase::Scope timed("run-channel-create");
    auto channel = options.channel || options.follow
                       ? quarn::runner::Channel::create(
                             options.channel ? std::filesystem::path(to_w(*options.channel)) : std::filesystem::path(),
                             options.channel_size)
                       : quarn::runner::Channel::create_deferred(options.channel_size);
    if (auto* error = std::get_if<quarn::runner::ApiError>(&channel)) {
      print_error(error->message);
      return EXIT_RUNNER_FAILED;
    }
    settings.channel = std::get<std::shared_ptr<quarn::runner::Channel>>(std::move(channel));
  }

  // --follow: the channel mapped before the task starts, to read it while
  // the task runs.
  std::optional<quarn::runner::SlotLines> lines;
  std::optional<quarn::runner::ChannelFollower> follower;
  if (options.follow) {
    auto read = quarn::runner::read_channel_records(settings.channel->path());
    if (auto* error = std::get_if<quarn::runner::ApiError>(&read)) {
      print_error(error->message);
      return EXIT_RUNNER_FAILED;
    }
    follower.emplace(std::get<quarn::runner::ChannelRecords>(std::move(read)));
    lines.emplace(options.json ? quarn::runner::DumpFormat::Json : quarn::runner::DumpFormat::Text, out);
  }

  if (!watch_interrupts()) {
    print_error("cannot watch for Ctrl+C: " + lum_ipc_str::os_error_text(GetLastError()));
    return EXIT_RUNNER_FAILED;
  }
  auto started = quarn::runner::start_task(settings, "quarn_run");
  if (auto* error = std::get_if<quarn::runner::ApiError>(&started)) {
    print_error(error->message);
    return exit_code_for(error->status);
  }
  auto& task = *std::get<std::unique_ptr<quarn::runner::Task>>(started);
  set_interrupt_target(&task);
  // The file is there for its readers from the task's start on.
  if (auto failed = follower && output ? output->keep_growing() : std::nullopt) {
    task.interrupt();
    (void)task.wait();
    set_interrupt_target(nullptr);
    print_error(*failed);
    return EXIT_RUNNER_FAILED;
  }
  auto waited = follower ? follow_task(task, *follower, *lines, out) : task.wait();
  set_interrupt_target(nullptr);
  if (auto* error = std::get_if<quarn::runner::ApiError>(&waited)) {
    print_error(error->message);
    return exit_code_for(error->status);
  }
  const auto& done = std::get<quarn::runner::FinishedTask>(waited);
  const TaskOutcome& outcome = done.tree;
  if (outcome.end == TaskEndReason::GraceExpired) report_survivors(outcome, options);
  if (outcome.left_running != 0)
    print_error("warning: " + std::to_string(outcome.left_running) +
                " process(es) had not ended after being terminated; the records are read all the same");
  // Read once, for the listing and the manifest.
  std::optional<quarn::runner::ChannelRecords> records;
  if (follower) {
    // Listed already; its mapping serves the manifest.
    lines->finish(follower->tally());
    warn_tally(follower->tally());
    records.emplace(std::move(follower->records()));
  } else if (options.trace) {
    kit::phase::Scope timed("run-channel-read");
    auto read = quarn::runner::read_channel_records(*settings.channel);
    if (auto* error = std::get_if<quarn::runner::ApiError>(&read)) {
      print_error(error->message);
      return EXIT_RUNNER_FAILED;
    }
    records.emplace(std::get<quarn::runner::ChannelRecords>(std::move(read)));
  }
  // The process table, read once too, for the same two and the report.
  std::optional<quarn::runner::ProcessTable> processes;
  if (records && done.process_table) {
    auto table = read_processes(done, records->reader);
    if (auto* error = std::get_if<std::string>(&table)) {
      print_error(*error);
      return EXIT_RUNNER_FAILED;
    }
    processes.emplace(std::get<quarn::runner::ProcessTable>(std::move(table)));
  }
  const quarn::runner::ProcessTable* listed = options.processes && processes ? &*processes : nullptr;
  if (records && !follower) report_channel(*records, listed, options.json, out);
  for (const auto& path : done.declarations.ignored_inputs)
    std::fputs((format_ignored(true, path, options.json) + '\n').c_str(), out);
  for (const auto& path : done.declarations.ignored_outputs)
    std::fputs((format_ignored(false, path, options.json) + '\n').c_str(), out);
  if (output) {
    if (auto error = output->commit()) {
      print_error(*error);
      return EXIT_RUNNER_FAILED;
    }
  } else if (std::fflush(out) != 0 || std::ferror(out)) {
    // The system's reason, read at once: the C runtime's write left it
    // ("Disk full", as the manifest says it).
    const std::uint32_t code = quarn::runner::last_os_error();
    print_error("cannot write the listing" + (code != 0 ? ": " + lum_ipc_str::os_error_text(code) : std::string()));
    return EXIT_RUNNER_FAILED;
  }
  // An interrupted task's report too: it says that it is cut short, and
  // shows what the task did until then.
  if (report) {
    if (auto error = write_report(*report, *records, settings.channel->path(), done, options, *settings.command_line,
                                  processes ? &*processes : nullptr)) {
      print_error(*error);
      return EXIT_RUNNER_FAILED;
    }
  }
  if (outcome.end == TaskEndReason::Interrupted) {
    print_error(std::string("warning: the task was interrupted (") + interrupt_name() +
                "): its processes were terminated; the records cover only what they did until then");
    return EXIT_INTERRUPTED;
  }
  // Never for an interrupted task: what it recorded is known to be cut short.
  if (manifest) {
    if (auto error = write_manifest(*manifest, *records, settings.channel->path(), done, options, listed)) {
      print_error(*error);
      return EXIT_RUNNER_FAILED;
    }
  }
  // Everything else is written; a log that misses requests fails the run
  // all the same, so that no script takes it for the whole conversation.
  if (done.ipc_log_incomplete) {
    print_error("the IPC log " + lum_ipc_str::utf16_to_utf8_lossy(*options.ipc_log) +
                " misses requests: the run fails (exit code " + std::to_string(EXIT_RUNNER_FAILED) + ")");
    return EXIT_RUNNER_FAILED;
  }
  const int code = static_cast<int>(done.result.exit_code);
  // Ended here, in this order, rather than on the way out, so that the phase
  // times tell the channel's unmapping, the task's end (pipe, job, placement
  // service) and the channel's removal apart.
  {
    kit::phase::Scope timed("run-channel-unmap");
    records.reset();
  }
  {
    kit::phase::Scope timed("run-task-close");
    std::get<std::unique_ptr<quarn::runner::Task>>(started).reset();
  }
  {
    kit::phase::Scope timed("run-channel-close");
    settings.channel.reset();
  }
  return code;
}

int run_timed(const RunOptions& options) {
  kit::phase::Scope timed("run-total");
  return run(options);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Fully buffered even when standard output is a character device (the C
  // runtime leaves it unbuffered there, as for Linux's /dev/null under Wine):
  // one write per record line costs milliseconds each there.
  static char out_buffer[1 << 16];
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  // Lines end in '\n' alone, as quarn_dump writes them: the JSON lines of the
  // two are byte for byte the same.
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(to_u16(argv[i]));
  const auto parsed = parse_run_options(args);
  if (const auto* options = std::get_if<RunOptions>(&parsed); options != nullptr && options->phase_times)
    kit::phase::enable(quarn::path_spelling::full_path(*options->phase_times));
  if (std::holds_alternative<ShowHelp>(parsed)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (std::holds_alternative<ShowVersion>(parsed)) {
    std::fputs("quarn_run " QUARN_PRODUCT_VERSION "\n", stdout);
    return 0;
  }
  if (auto* error = std::get_if<UsageError>(&parsed)) return usage_error(error->message);
  const int code = run_timed(std::get<RunOptions>(parsed));
  if (!usage_refused) kit::phase::flush();
  return code;
}
