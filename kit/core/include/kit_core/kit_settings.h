// The kit's own settings for a task, which the runner places into the task's
// root as a payload (KIT_SETTINGS_GUID) beside its own, and which the kit in
// every traced process hands on to each child it creates, so that the whole
// tree has them. Only the runner writes them; nothing of a task's environment
// reaches them.
//
// The payload (little-endian, packed):
//   0       4  version, 2
//   4       4  how long a 32-bit process waits for the helper process, in ms
//              (0: the default bound)
//   8       4  a fault the helper process is to show (HelperFault), for tests
//   12      4  the process id of the placement service's server (the client
//              refuses an instance another process made)
//   16      4  placement pipe name bytes N (UTF-16LE, even, no terminator; 0:
//              the runner serves no placement, and 32-bit processes start the
//              helper)
//   20      N  the placement pipe name, \\.\pipe\...
//   20+N    4  phase-times file name bytes M (UTF-16LE, even; 0: none)
//   24+N    M  the file every process of the task appends its phase times to
//              (kit/phase_times.h), as the runner was asked for them
//   24+N+M  4  faults of the kit itself that a test's runner asks for in every
//              process of the task (KIT_FAULT_*; 0: none)
// Version 2 added the phase-times file, version 3 the kit's faults.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit_core/records.h"

namespace kit {

inline constexpr GuidBytes KIT_SETTINGS_GUID = {0x6D, 0x2C, 0xB1, 0x47, 0x9A, 0x0E, 0x4C, 0x83,
                                               0xB5, 0x3F, 0x12, 0xD8, 0x7E, 0x61, 0xA0, 0x5B};
inline constexpr std::uint32_t KIT_SETTINGS_VERSION = 3;
// The fixed fields and the pipe name's size: the shortest settings have
// these, the phase-times file's size and the kit's faults.
inline constexpr std::size_t KIT_SETTINGS_HEADER_SIZE = 20;
// A pipe name longer than this is refused: the system's own limit is 256
// characters after \\.\pipe\.
inline constexpr std::size_t MAX_PLACEMENT_PIPE_UNITS = 300;
// The phase-times file name: a Windows path of any length.
inline constexpr std::size_t MAX_PHASE_TIMES_UNITS = 32767;

// What the helper process does instead of its work, so that tests can show
// that no child runs untraced when it fails.
enum class HelperFault : std::uint32_t {
  none = 0,
  fail = 1,  // reports an error
  exit = 2,  // ends without reporting
  hang = 3,  // never ends
};
inline constexpr std::uint32_t HELPER_FAULT_COUNT = 4;

// What the kit in each process of the task does wrong, so that tests can show
// what a process whose hooks do not go in does: every hook commit refuses as
// a failed attach would, applying nothing.
inline constexpr std::uint32_t KIT_FAULT_REFUSE_COMMITS = 1;
inline constexpr std::uint32_t KIT_FAULTS_KNOWN = KIT_FAULT_REFUSE_COMMITS;

struct KitSettings {
  std::uint32_t helper_wait_ms = 0;
  HelperFault helper_fault = HelperFault::none;
  std::uint32_t placement_server_pid = 0;
  std::u16string placement_pipe;
  std::u16string phase_times;
  std::uint32_t kit_faults = 0;
};

std::vector<std::uint8_t> encode_kit_settings(const KitSettings& s);
// Settings of this version whose sizes fit `bytes` exactly.
std::optional<KitSettings> decode_kit_settings(std::span<const std::uint8_t> bytes);

}  // namespace kit
