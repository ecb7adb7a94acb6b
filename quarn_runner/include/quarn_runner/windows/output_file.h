// A file that a command's result goes to (quarn_run's --output listing, a
// manifest), made before the task starts so that a name that cannot be
// written fails the run at once, and kept under its name only once the
// result is whole. Until commit() it is marked for deletion: the system
// removes it with its handle however the runner ends (killed, interrupted
// while writing), so that a reader never finds half a result, nor an old
// one that looks current. Where the file system cannot mark a file so, it is
// removed by name when it goes uncommitted (a runner killed meanwhile then
// leaves it, empty or cut short: never an earlier result).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn::runner {

class OutputFile {
 public:
  // Creates `path` (replacing a file that is there). `what` names the file
  // in messages: "cannot create the output NAME: <system text> (os error N)".
  static std::variant<OutputFile, std::string> create(std::u16string_view path, std::string_view what);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();  // not committed: the file goes

  // Where the result is written (binary: '\n' stays one byte).
  std::FILE* stream() const;
  // Makes the file an ordinary one at once, for a result that is read while
  // it grows (quarn_run --follow): it stays however the runner ends, and the
  // reader tells a whole result from a cut one by its last part (the
  // summary line). commit() then only flushes. The error text when the
  // system cannot unmark it.
  std::optional<std::string> keep_growing();
  // Flushes what was written and keeps the file; the error text when that
  // fails (the file then goes when dropped, unless it grows). Once only.
  std::optional<std::string> commit();
  bool committed() const;

  struct State;

 private:
  explicit OutputFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quarn::runner
