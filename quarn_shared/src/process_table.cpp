#include "quarn_shared/ipc/process_table.h"

namespace quarn {

void encode_table_header(std::byte* header, const TableGeometry& g) {
  std::memset(header, 0, TABLE_HEADER_SIZE);
  std::memcpy(header + TABLE_MAGIC_OFFSET, PROCESS_TABLE_MAGIC, sizeof PROCESS_TABLE_MAGIC);
  store_u32_le(header + TABLE_VERSION_OFFSET, PROCESS_TABLE_VERSION);
  store_u32_le(header + TABLE_MAX_PROCESSES_OFFSET, g.max_processes);
  store_u32_le(header + TABLE_STRING_CAPACITY_OFFSET, g.string_capacity);
  store_u64_le(header + TABLE_MAX_SLOTS_OFFSET, g.max_slots);
}

std::optional<TableGeometry> check_table_header(const std::byte* header, std::uint64_t file_size) {
  if (file_size < TABLE_HEADER_SIZE) return std::nullopt;
  if (std::memcmp(header + TABLE_MAGIC_OFFSET, PROCESS_TABLE_MAGIC, sizeof PROCESS_TABLE_MAGIC) != 0)
    return std::nullopt;
  if (load_u32_le(header + TABLE_VERSION_OFFSET) != PROCESS_TABLE_VERSION) return std::nullopt;
  TableGeometry g;
  g.max_processes = load_u32_le(header + TABLE_MAX_PROCESSES_OFFSET);
  g.string_capacity = load_u32_le(header + TABLE_STRING_CAPACITY_OFFSET);
  g.max_slots = load_u64_le(header + TABLE_MAX_SLOTS_OFFSET);
  if (g.string_capacity % 8 != 0) return std::nullopt;
  // Bounded so that the layout's sums cannot wrap in 64 bits.
  if (g.max_slots > (std::uint64_t(1) << 40)) return std::nullopt;
  if (g.file_size() > file_size) return std::nullopt;
  return g;
}

ProcessEntry decode_process_entry(const std::byte* p) {
  ProcessEntry e;
  e.state = load_u32_le(p + ENTRY_STATE_OFFSET);
  e.pid = load_u32_le(p + ENTRY_PID_OFFSET);
  e.parent_pid = load_u32_le(p + ENTRY_PARENT_PID_OFFSET);
  e.bits = load_u32_le(p + ENTRY_BITS_OFFSET);
  e.start = load_u64_le(p + ENTRY_START_OFFSET);
  e.end = load_u64_le(p + ENTRY_END_OFFSET);
  e.exit_code = load_u32_le(p + ENTRY_EXIT_CODE_OFFSET);
  e.end_flags = load_u32_le(p + ENTRY_END_FLAGS_OFFSET);
  e.image_offset = load_u32_le(p + ENTRY_IMAGE_OFFSET);
  e.image_bytes = load_u32_le(p + ENTRY_IMAGE_BYTES_OFFSET);
  e.command_offset = load_u32_le(p + ENTRY_COMMAND_OFFSET);
  e.command_bytes = load_u32_le(p + ENTRY_COMMAND_BYTES_OFFSET);
  e.flags = load_u32_le(p + ENTRY_FLAGS_OFFSET);
  return e;
}

void encode_process_entry(std::byte* p, const ProcessEntry& e) {
  store_u32_le(p + ENTRY_PID_OFFSET, e.pid);
  store_u32_le(p + ENTRY_PARENT_PID_OFFSET, e.parent_pid);
  store_u32_le(p + ENTRY_BITS_OFFSET, e.bits);
  store_u64_le(p + ENTRY_START_OFFSET, e.start);
  store_u64_le(p + ENTRY_END_OFFSET, e.end);
  store_u32_le(p + ENTRY_EXIT_CODE_OFFSET, e.exit_code);
  store_u32_le(p + ENTRY_END_FLAGS_OFFSET, e.end_flags);
  store_u32_le(p + ENTRY_IMAGE_OFFSET, e.image_offset);
  store_u32_le(p + ENTRY_IMAGE_BYTES_OFFSET, e.image_bytes);
  store_u32_le(p + ENTRY_COMMAND_OFFSET, e.command_offset);
  store_u32_le(p + ENTRY_COMMAND_BYTES_OFFSET, e.command_bytes);
  store_u32_le(p + ENTRY_FLAGS_OFFSET, e.flags);
}

std::optional<ProcessTableWriter> ProcessTableWriter::from_region(std::byte* view, std::uint64_t size) {
  const auto g = check_table_header(view, size);
  if (!g) return std::nullopt;
  ProcessTableWriter w;
  w.header_ = view;
  w.base_ = view;
  w.geometry_ = *g;
  return w;
}

std::optional<ProcessTableWriter> ProcessTableWriter::from_windows(const ChannelWindows* windows) {
  if (windows->header_view_length() < TABLE_HEADER_SIZE) return std::nullopt;
  const auto g = check_table_header(windows->header(), windows->file_size());
  if (!g) return std::nullopt;
  ProcessTableWriter w;
  w.header_ = windows->header();
  w.windows_ = windows;
  w.geometry_ = *g;
  return w;
}

std::optional<std::uint32_t> ProcessTableWriter::claim_string(std::uint32_t bytes) const {
  if (bytes == 0) return 0u;
  std::atomic_ref<std::uint32_t> cursor(*word(TABLE_STRING_CURSOR_OFFSET));
  // A compare-and-swap rather than a fetch-and-add: a cursor that passed the
  // capacity could wrap in 32 bits and hand out room twice.
  std::uint32_t at = cursor.load(std::memory_order_relaxed);
  for (;;) {
    if (bytes > geometry_.string_capacity || at > geometry_.string_capacity - bytes) {
      flag(TABLE_LOST_STRINGS);
      return std::nullopt;
    }
    if (cursor.compare_exchange_weak(at, at + bytes, std::memory_order_relaxed)) return at;
  }
}

}  // namespace quarn
