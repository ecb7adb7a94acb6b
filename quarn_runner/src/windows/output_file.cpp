#include "quarn_runner/windows/output_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "lum_ipc_str/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_runner/error.h"
#include "quarn_shared/path_spelling.h"

namespace quarn::runner {

struct OutputFile::State {
  std::wstring path;
  std::string name;  // UTF-8, for messages
  std::string what;
  std::FILE* stream = nullptr;
  bool delete_pending = false;  // false where the file system cannot: removed by name instead
  bool device = false;          // NUL, CON: written to as it is, nothing to keep or remove
  bool kept = false;
  bool growing = false;  // keep_growing: an ordinary file from the start

  ~State() {
    if (stream == nullptr) return;
    std::fclose(stream);
    if (!kept && !delete_pending && !device && !growing) DeleteFileW(path.c_str());
  }
  HANDLE handle() const { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }
  std::string failed(const char* verb, std::uint32_t code) const {
    return std::string("cannot ") + verb + " the " + what + " " + name + ": " + describe_os_error(code, "'" + name + "'");
  }
};

namespace {

// CON, CONOUT$ and their device paths, in any case.
bool is_console_name(std::u16string_view path) {
  std::u16string name = quarn::path_spelling::full_path(path);
  for (char16_t& c : name)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return name == u"\\\\.\\CON" || name == u"\\\\.\\CONOUT$" || name == u"CON" || name == u"CONOUT$";
}

// Whether the system removes the file once its last handle goes.
bool set_delete_on_close(HANDLE h, bool on) {
  FILE_DISPOSITION_INFO info = {};
  info.DeleteFile = on ? TRUE : FALSE;
  return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

std::variant<OutputFile, std::string> OutputFile::create(std::u16string_view path, std::string_view what) {
  auto state = std::make_unique<State>();
  state->path.assign(path.begin(), path.end());
  state->name = lum_ipc_str::utf16_to_utf8_lossy(path);
  state->what = what;
  // A device (NUL, CON, \\.\pipe\x) is opened as it is, for writing alone:
  // it has no disposition to set, nothing to replace and nothing to remove.
  state->device = quarn::path_spelling::is_device_path(quarn::path_spelling::full_path(path));
  HANDLE h = state->device ? CreateFileW(state->path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr)
                           : CreateFileW(state->path.c_str(), GENERIC_WRITE | DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const std::uint32_t code = last_os_error();
    // The console's names open only in a process that has a console.
    if (state->device && GetConsoleWindow() == nullptr && is_console_name(path))
      return "cannot write the " + state->what + " to " + state->name + ": this process has no console";
    return state->failed(state->device ? "open" : "create", code);
  }
  if (!state->device) state->delete_pending = set_delete_on_close(h, true);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  state->stream = fd == -1 ? nullptr : _fdopen(fd, "wb");
  if (state->stream == nullptr) {
    if (fd == -1) CloseHandle(h);
    else _close(fd);
    if (!state->delete_pending) DeleteFileW(state->path.c_str());
    return "cannot open the " + state->what + " as a stream";
  }
  return OutputFile(std::move(state));
}

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::OutputFile(OutputFile&& other) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&& other) noexcept = default;
OutputFile::~OutputFile() = default;

std::FILE* OutputFile::stream() const { return state_->stream; }
bool OutputFile::committed() const { return state_->kept; }

std::optional<std::string> OutputFile::keep_growing() {
  State& s = *state_;
  if (s.device || s.growing) return std::nullopt;
  if (s.delete_pending) {
    if (!set_delete_on_close(s.handle(), false)) return s.failed("create", last_os_error());
    s.delete_pending = false;
  }
  s.growing = true;
  return std::nullopt;
}

std::optional<std::string> OutputFile::commit() {
  State& s = *state_;
  if (s.kept) return "the " + s.what + " was already written";
  if (std::fflush(s.stream) != 0 || std::ferror(s.stream)) {
    // The system's reason, read at once: the C runtime's write left it
    // ("Disk full"), where it went that far.
    const std::uint32_t code = last_os_error();
    return code != 0 ? s.failed("write", code) : "cannot write the " + s.what + " " + s.name;
  }
  // On disk before it counts as written; a device (NUL) has nothing to flush.
  const HANDLE h = s.handle();
  if (GetFileType(h) == FILE_TYPE_DISK && !FlushFileBuffers(h)) return s.failed("write", last_os_error());
  if (s.delete_pending && !s.device && !set_delete_on_close(h, false)) return s.failed("write", last_os_error());
  s.kept = true;
  return std::nullopt;
}

}  // namespace quarn::runner
