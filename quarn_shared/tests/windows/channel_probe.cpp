// A traced process in miniature: opens the channel the way process attach
// does and appends records. The tests run it as a child and look at its exit
// code, its standard error and the channel.
//
//   channel_probe [--odd|--nul] PATH [COUNT [TAG [GATE [THREADS]]]]
//     --odd   hand the path over with one stray byte (an odd byte count)
//     --nul   hand it over with a zero unit inside
//     --exhaust  once the channel is open, reserve all the address space left,
//             so that no further view of the channel can be mapped
//     GATE    name of an event to wait for before appending, so that several
//             probes append at the same time ("-": none)
//     THREADS appending threads (default 1); thread t writes TAG\t\i
//   prints "open <capacity>" or "untraced", then appends COUNT records with
//   the paths TAG\0 .. TAG\COUNT-1 (mode Write), COUNT per thread.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "quarn_shared/ipc/channel.h"

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  int k = 1;
  bool odd = false, nul = false;
  bool exhaust = false;
  if (k < argc && std::wcscmp(argv[k], L"--odd") == 0) odd = true, ++k;
  else if (k < argc && std::wcscmp(argv[k], L"--nul") == 0) nul = true, ++k;
  else if (k < argc && std::wcscmp(argv[k], L"--exhaust") == 0) exhaust = true, ++k;
  if (k >= argc) {
    std::fputs("usage: channel_probe [--odd|--nul|--exhaust] PATH [COUNT [TAG [GATE [THREADS]]]]\n", stderr);
    return 2;
  }
  std::wstring path = argv[k++];
  const long count = k < argc ? std::wcstol(argv[k++], nullptr, 10) : 0;
  const std::wstring tag = k < argc ? argv[k++] : L"probe";
  const wchar_t* gate = k < argc ? argv[k++] : nullptr;
  if (gate != nullptr && std::wcscmp(gate, L"-") == 0) gate = nullptr;
  const long threads = k < argc ? std::wcstol(argv[k++], nullptr, 10) : 1;
  if (nul) path.insert(path.size() / 2, 1, L'\0');
  std::string bytes(reinterpret_cast<const char*>(path.data()), path.size() * 2);
  if (odd) bytes.push_back('x');

  const quarn::ChannelWriter w =
      quarn::ChannelWriter::open(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
  if (exhaust) {
    // Largest pieces first, down to the allocation granularity.
    for (SIZE_T piece = SIZE_T(1) << 30; piece >= 0x10000; piece /= 2)
      while (VirtualAlloc(nullptr, piece, MEM_RESERVE, PAGE_NOACCESS) != nullptr) {
      }
  }
  if (w.is_open()) std::printf("open %u\n", unsigned(w.capacity));
  else std::printf("untraced\n");
  std::fflush(stdout);
  if (gate != nullptr) {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, gate);
    if (event == nullptr) return 3;
    WaitForSingleObject(event, INFINITE);
    CloseHandle(event);
  }
  const auto append = [&](const std::wstring& prefix) {
    for (long i = 0; i < count; ++i) {
      const std::wstring p = prefix + L"\\" + std::to_wstring(i);
      w.append_record(quarn::AccessMode::Write, reinterpret_cast<const char16_t*>(p.data()), p.size());
    }
  };
  if (threads <= 1) {
    append(tag);
    return 0;
  }
  std::vector<std::thread> workers;
  for (long t = 0; t < threads; ++t) workers.emplace_back(append, tag + L"\\" + std::to_wstring(t));
  for (auto& th : workers) th.join();
  return 0;
}
