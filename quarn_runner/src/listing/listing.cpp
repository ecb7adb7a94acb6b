#include "quarn_runner/listing.h"

#include <cinttypes>
#include <cstdint>
#include <optional>

#include "lum_ipc_str/utf.h"

namespace quarn::runner {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(unit >> shift) & 0xF]);
}

void append_json_char(std::string& out, char32_t cp) {
  switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (cp < 0x20 || cp == 0x7F) {
    append_u_escape(out, cp);
    return;
  }
  lum_ipc_str::append_utf8(out, cp);
}

void append_hex64(std::string& out, std::uint64_t v) {
  out += "0x";
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(HEX[(v >> shift) & 0xF]);
}

void append_count(std::string& out, const std::optional<std::uint64_t>& v, std::string_view none) {
  if (v) out += std::to_string(*v);
  else out += none;
}

}  // namespace

void append_json_string(std::string& out, std::u16string_view s) {
  out.push_back('"');
  lum_ipc_str::for_each_utf16_step(s, [&](const lum_ipc_str::Utf16Step& st) {
    if (st.unpaired) append_u_escape(out, st.code_point);
    else append_json_char(out, st.code_point);
  });
  out.push_back('"');
}

void append_json_string_utf8(std::string& out, std::string_view s) {
  append_json_string(out, lum_ipc_str::utf8_to_utf16_lossy(s));
}

namespace {

bool is_hex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Whether the units at `i` read like an escape's "uXXXX".
bool reads_as_escape(std::u16string_view s, std::size_t i) {
  if (i + 5 > s.size() || s[i] != u'u') return false;
  for (std::size_t k = 1; k <= 4; ++k)
    if (!is_hex(s[i + k])) return false;
  return true;
}

}  // namespace

void append_display_path(std::string& out, std::u16string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const lum_ipc_str::Utf16Step st = lum_ipc_str::decode_utf16_at(s, i);
    // A backslash of the path that a "uXXXX" follows is itself escaped, so
    // that every \uXXXX of the listing is an escape: a folder named ud800 is
    // \u005cud800, a lone surrogate \ud800.
    const bool escaped_backslash = st.code_point == u'\\' && reads_as_escape(s, i + 1);
    if (st.unpaired || st.code_point < 0x20 || st.code_point == 0x7F || escaped_backslash)
      append_u_escape(out, st.code_point);
    else
      lum_ipc_str::append_utf8(out, st.code_point);
    i += st.units;
  }
}

std::string format_unpublished(std::uint64_t first, std::uint64_t last, DumpFormat format) {
  const std::uint64_t count = last - first + 1;
  if (format == DumpFormat::Json)
    return "{\"slot\":" + std::to_string(first) + ",\"last_slot\":" + std::to_string(last) +
           ",\"unpublished\":" + std::to_string(count) + "}";
  char head[32];
  std::snprintf(head, sizeof head, "%8" PRIu64 "  ", first);
  if (count == 1) return std::string(head) + "(unpublished)";
  return std::string(head) + "(unpublished: slots " + std::to_string(first) + " to " + std::to_string(last) + ", " +
         std::to_string(count) + " in all)";
}

std::string format_slot(const ChannelSlot& slot, DumpFormat format, const ProcessTable* processes) {
  if (slot.state == SlotState::Unpublished) return format_unpublished(slot.slot, slot.slot, format);
  std::string out;
  if (format == DumpFormat::Json) {
    out += "{\"slot\":";
    out += std::to_string(slot.slot);
    switch (slot.state) {
      case SlotState::Record:
        out += ",\"mode\":\"";
        out += access_mode_name(slot.mode);
        out += "\",\"path\":";
        append_json_string(out, slot.path());
        if (processes != nullptr) {
          const std::uint32_t p = processes->owner_of(slot.slot);
          out += ",\"process\":";
          out += p == NO_PROCESS ? std::string("null") : std::to_string(p);
        }
        break;
      case SlotState::Unpublished: break;
      case SlotState::Damaged:
        if (slot.last_slot > slot.slot) out += ",\"last_slot\":" + std::to_string(slot.last_slot);
        out += ",\"damaged\":";
        append_json_string_utf8(out, slot.damage);
        if (slot.index_unreadable) {
          out += ",\"entry\":null";
          break;
        }
        out += ",\"entry\":\"";
        append_hex64(out, slot.entry);
        out += '"';
        break;
    }
    out += '}';
    return out;
  }
  char head[32];
  std::snprintf(head, sizeof head, "%8" PRIu64 "  ", slot.slot);
  out += head;
  switch (slot.state) {
    case SlotState::Record: {
      if (processes != nullptr) {
        const std::uint32_t p = processes->owner_of(slot.slot);
        out += p == NO_PROCESS ? std::string("p?") : "p" + std::to_string(p);
        out += ' ';
      }
      const std::string_view name = access_mode_name(slot.mode);
      out += name;
      if (slot.path_bytes.empty()) break;  // an empty path: no trailing blanks
      out.append(name.size() < 12 ? 12 - name.size() : 0, ' ');
      out += ' ';
      append_display_path(out, slot.path());
      break;
    }
    case SlotState::Unpublished: break;
    case SlotState::Damaged:
      out += "(damaged: ";
      if (slot.last_slot > slot.slot)
        out += "slots " + std::to_string(slot.slot) + " to " + std::to_string(slot.last_slot) + ", " +
               std::to_string(slot.slot_count()) + " in all: ";
      out += slot.damage;
      if (!slot.index_unreadable) {
        out += "; entry ";
        append_hex64(out, slot.entry);
      }
      out += ')';
      break;
  }
  return out;
}

std::string format_tally(const ChannelTally& t, DumpFormat format) {
  std::string out;
  if (format == DumpFormat::Json) {
    out += "{\"records\":" + std::to_string(t.records) + ",\"claimed\":";
    append_count(out, t.claimed, "null");
    out += ",\"unpublished\":";
    append_count(out, t.unpublished, "null");
    out += ",\"damaged\":" + std::to_string(t.damaged);
    out += t.overflow ? ",\"overflow\":true}" : ",\"overflow\":false}";
    return out;
  }
  out += "records " + std::to_string(t.records) + ", claimed ";
  append_count(out, t.claimed, "unknown");
  out += ", unpublished ";
  append_count(out, t.unpublished, "unknown");
  out += ", damaged " + std::to_string(t.damaged);
  out += t.overflow ? ", overflow yes (records were lost or could not be recorded)" : ", overflow no";
  return out;
}

void SlotLines::put() {
  line_.push_back('\n');
  std::fwrite(line_.data(), 1, line_.size(), out_);
}

void SlotLines::end_run() {
  if (!in_run_) return;
  line_ = format_unpublished(run_first_, run_last_, format_);
  put();
  in_run_ = false;
}

void SlotLines::add(const ChannelSlot& s) {
  // Unpublished slots come in runs (a damaged header can claim millions of
  // them): one line per run.
  if (s.state == SlotState::Unpublished) {
    if (in_run_ && run_last_ + 1 == s.slot) {
      run_last_ = s.slot;
      return;
    }
    end_run();
    in_run_ = true;
    run_first_ = run_last_ = s.slot;
    return;
  }
  end_run();
  line_ = format_slot(s, format_, processes_);
  put();
}

void SlotLines::finish(const ChannelTally& tally) {
  end_run();
  line_ = format_tally(tally, format_);
  put();
}

ChannelTally print_channel(const ChannelReader& reader, DumpFormat format, std::FILE* out,
                           const ProcessTable* processes) {
  SlotLines lines(format, out, processes);
  const ChannelTally t = reader.walk([&](const ChannelSlot& s) { lines.add(s); });
  lines.finish(t);
  std::fflush(out);
  return t;
}

std::string json_string(std::u16string_view units) {
  std::string out;
  append_json_string(out, units);
  return out;
}

std::string json_string_utf8(std::string_view bytes) {
  std::string out;
  append_json_string_utf8(out, bytes);
  return out;
}

std::string format_ignored(bool input, std::u16string_view path, bool json) {
  std::string out;
  if (json) {
    out = std::string("{\"ignored\":\"") + (input ? "input" : "output") + "\",\"path\":";
    append_json_string(out, path);
    out += '}';
  } else {
    out = std::string("ignored ") + (input ? "input: " : "output: ");
    append_display_path(out, path);
  }
  return out;
}

}  // namespace quarn::runner
