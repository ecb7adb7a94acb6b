// The runner's listing, the one home of every line the runner and quarn_dump
// print about a task: a channel's slots and its summary line, as text for
// people or as JSON lines for programs; the paths the task asked to ignore;
// and the --ipc-log lines of the pipe's requests. quarn_dump, quarn_run and
// the manifest's JSON print through here, so all speak exactly one format.
//
// JSON lines of a channel:
//   {"slot":0,"mode":"Read","path":"\\??\\C:\\a"}          a record
//   {"slot":1,"last_slot":4,"unpublished":4}                 slots 1 to 4 claimed, never published
//   {"slot":2,"damaged":"...","entry":"0x..."}               not trusted
//   {"slot":510,"last_slot":1021,"damaged":"...","entry":null} an index stretch that could not be read
//   {"records":1,"claimed":3,"unpublished":1,"damaged":1,"overflow":false}
// "claimed" and "unpublished" are null after an overflow (the count is lost).
// With the task's process table (quarn_run --processes), each record line
// also names the process that made it, by its place in the table:
//   {"slot":0,"mode":"Read","path":"\\??\\C:\\a","process":2}   ("process":null: none known)
// and the processes follow the listing, one line each, then their summary:
//   {"process":1,"pid":812,"parent":0,"parent_pid":640,"bits":32,"image":"C:\\w\\cmd.exe",
//    "command_line":"cmd /c x","start":"2027-01-04T06:49:18.1234567Z","end":null,"exit_code":null}
//   {"processes":2,"unwritten":0,"no_entry":0,"strings_cut":false,"unowned_slots":0,"damaged":0,
//    "unreadable_entries":0,"unreadable_owners":0}
// Paths are lossless: a UTF-16 unit that is not part of a valid surrogate
// pair is written as a \uXXXX escape, everything else as UTF-8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "lum_client/wire.h"
#include "quarn_runner/processes.h"
#include "quarn_shared/ipc/channel_reader.h"

namespace quarn::runner {

enum class DumpFormat { Text, Json };

// A JSON string literal, quotes included, for UTF-16 units (lossless).
void append_json_string(std::string& out, std::u16string_view s);
// A JSON string literal for UTF-8 text (ASCII-safe messages).
void append_json_string_utf8(std::string& out, std::string_view s);
// The path for a person: UTF-8, with unpaired surrogates and control
// characters shown as \uXXXX so that one record stays one line. Every
// \uXXXX in the text is such an escape: a backslash of the path that is
// followed by "u" and four hex digits is shown as \u005c (the folder ud800
// under C:\x is C:\x\u005cud800, C:\x and a lone surrogate C:\x\ud800).
void append_display_path(std::string& out, std::u16string_view s);

// One line (no newline) for a slot or for the summary. With `processes`, a
// record's line names its process (text: "p2" before the mode, "p?" when
// none is known).
std::string format_slot(const ChannelSlot& slot, DumpFormat format, const ProcessTable* processes = nullptr);
// One line for the unpublished slots first to last (a run of them).
std::string format_unpublished(std::uint64_t first, std::uint64_t last, DumpFormat format);
std::string format_tally(const ChannelTally& tally, DumpFormat format);

// Every slot line (a run of unpublished slots as one line) and then the
// summary line, each ending in '\n', to `out`.
ChannelTally print_channel(const ChannelReader& reader, DumpFormat format, std::FILE* out,
                           const ProcessTable* processes = nullptr);

// The task's processes as a tree (text: indented under their parents; JSON:
// one line each in table order), then one summary line of what the table
// could not say, each line ending in '\n'.
void print_processes(const ProcessTable& table, DumpFormat format, std::FILE* out);
// The same lines as one text.
std::string format_processes(const ProcessTable& table, DumpFormat format);
// A FILETIME (100 ns since 1601, UTC) as 2027-01-04T06:49:18.1234567Z.
std::string format_filetime(std::uint64_t filetime);

// The same lines written as the slots come, in slot order: print_channel
// over a walk, quarn_run --follow over a ChannelFollower (records.h). A run
// of unpublished slots is one line, written when the run ends. Nothing is
// flushed here: the caller flushes where a reader should see the lines.
class SlotLines {
 public:
  // processes: as print_channel's (each record's line names its process).
  SlotLines(DumpFormat format, std::FILE* out, const ProcessTable* processes = nullptr)
      : format_(format), out_(out), processes_(processes) {}
  void add(const ChannelSlot& slot);
  // Ends a run still open, then writes the summary line.
  void finish(const ChannelTally& tally);

 private:
  void put();
  void end_run();

  DumpFormat format_;
  std::FILE* out_;
  const ProcessTable* processes_;
  std::string line_;
  bool in_run_ = false;
  std::uint64_t run_first_ = 0;
  std::uint64_t run_last_ = 0;
};

// One line (no newline) of the runner's report for a path the task asked to
// ignore: "ignored input: PATH" or {"ignored":"input","path":"PATH"}.
std::string format_ignored(bool input, std::u16string_view path, bool json);

// JSON string literals, in the form the runner's record listing uses.
std::string json_string(std::u16string_view units);
std::string json_string_utf8(std::string_view bytes);


// One request as a JSON object (the --ipc-log line), so that a test can check
// what the task asked and the very bytes it sent:
//   {"connection":1,"kind":"GetEnv","name":"PATH","tracked":true,"body":"02000000..."}
//   {"connection":1,"kind":"GetEnvs","query_kind":"Prefix","query":"NODE_","tracked":false,"body":"..."}
//   {"connection":2,"kind":"IgnoreInput","path":"C:\\x","body":"..."}   (IgnoreOutput alike)
//   {"connection":2,"kind":"Reserved","body":"04000000"}
//   {"connection":3,"kind":"Malformed","error":"Invalid request tag: 9","body":"09000000"}
//   {"connection":4,"kind":"Refused","pid":1234,"reason":"process 1234 (C:\\x.exe) is not in the task"}
// "connection" counts the run's connections from 1; "body" is the request
// body (without its length prefix) in lower-case hex. Replies are not
// logged: they carry the values of the task's variables.
std::string request_log_line(const lum_client::wire::Request& request, const std::uint8_t* body,
                             std::size_t size, std::uint64_t connection);
// A request that could not be decoded, with the reason.
std::string malformed_log_line(std::string_view error, const std::uint8_t* body, std::size_t size,
                               std::uint64_t connection);
// A connection refused before anything was read from it.
std::string refused_log_line(std::uint64_t connection, std::uint32_t pid, std::string_view reason);

}  // namespace quarn::runner
