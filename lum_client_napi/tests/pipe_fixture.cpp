// A scripted stand-in for the runner's end of the pipe, for the cases the
// reference runner does not produce on purpose: a busy pipe, malformed
// replies, a runner that closes the connection, and the moment a client's
// pipe ends. Every request frame is logged as hex so that tests can check the
// bytes on the wire.
//
//   lum_client_napi_pipe_fixture PIPE READY_FILE LOG_FILE STEP...
//     busy:MS    hold the only instance with a client of our own for MS ms
//                (READY_FILE appears first), then offer a free instance
//     read       read one request frame; log "request <hex>"
//     reply:HEX  write these bytes as they are (length prefix included)
//     close      close the connection from this end
//     eof        wait until the client's end closes; log "end"
// Exit code 0 when every step ran; 1 with "error <text>" logged otherwise.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/records.h"

namespace {

FILE* log_file = nullptr;

void log_line(const std::string& line) {
  std::fputs(line.c_str(), log_file);
  std::fputc('\n', log_file);
  std::fflush(log_file);
}

int fail(const std::string& what) {
  log_line("error " + what + " " + std::to_string(GetLastError()));
  return 1;
}

std::wstring widen(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

HANDLE new_instance(const std::wstring& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, nullptr);
}

bool connect_client(HANDLE pipe) {
  return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
}

bool read_exact(HANDLE pipe, std::uint8_t* out, DWORD size) {
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, out, size, &got, nullptr) || got == 0) return false;
    out += got;
    size -= got;
  }
  return true;
}

using quarn::test_support::hex;

std::vector<std::uint8_t> unhex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(std::stoul(text.substr(i, 2), nullptr, 16));
  return out;
}

void signal_ready(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PIPE READY_FILE LOG_FILE STEP...\n", argv[0]);
    return 2;
  }
  const std::wstring name = widen(argv[1]);
  const std::wstring ready = widen(argv[2]);
  log_file = _wfopen(widen(argv[3]).c_str(), L"w");
  if (!log_file) return 2;

  int first_step = 4;
  HANDLE pipe = new_instance(name);
  if (pipe == INVALID_HANDLE_VALUE) return fail("CreateNamedPipeW");
  if (std::string(argv[first_step] ? argv[first_step] : "").rfind("busy:", 0) == 0) {
    // Occupy the one instance there is, so that a client gets ERROR_PIPE_BUSY
    // and has to wait; then free up a second instance for it.
    const DWORD hold = std::stoul(std::string(argv[first_step]).substr(5));
    ++first_step;
    HANDLE occupier = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (occupier == INVALID_HANDLE_VALUE) return fail("occupy");
    signal_ready(ready);
    Sleep(hold);
    HANDLE second = new_instance(name);
    if (second == INVALID_HANDLE_VALUE) return fail("second instance");
    if (!connect_client(second)) return fail("ConnectNamedPipe");
    CloseHandle(occupier);
    CloseHandle(pipe);
    pipe = second;
    log_line("connected after busy");
  } else {
    signal_ready(ready);
    if (!connect_client(pipe)) return fail("ConnectNamedPipe");
    log_line("connected");
  }

  for (int i = first_step; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "read") {
      std::vector<std::uint8_t> frame(4);
      if (!read_exact(pipe, frame.data(), 4)) return fail("read length");
      const std::uint32_t length = frame[0] | frame[1] << 8 | frame[2] << 16 | std::uint32_t(frame[3]) << 24;
      frame.resize(4 + length);
      if (!read_exact(pipe, frame.data() + 4, length)) return fail("read body");
      log_line("request " + hex(frame));
    } else if (step.rfind("reply:", 0) == 0) {
      const std::vector<std::uint8_t> bytes = unhex(step.substr(6));
      DWORD written = 0;
      if (!WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) return fail("write");
    } else if (step == "close") {
      // A plain close, as when the runner goes away: the client then sees a
      // broken pipe (not the "not connected" of a disconnect).
      CloseHandle(pipe);
      pipe = INVALID_HANDLE_VALUE;
      log_line("closed");
    } else if (step == "eof") {
      std::uint8_t byte = 0;
      DWORD got = 0;
      while (ReadFile(pipe, &byte, 1, &got, nullptr) && got == 1) log_line("unexpected byte");
      log_line("end");
    } else {
      log_line("error unknown step " + step);
      return 1;
    }
  }
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  log_line("done");
  std::fclose(log_file);
  return 0;
}
