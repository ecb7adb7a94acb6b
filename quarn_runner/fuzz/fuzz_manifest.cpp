// Whatever records, declarations and settings come in, the reduction does not
// fault and its document is one valid JSON value. The input is split into
// items at 0xFFFF units; each item's first unit picks what it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_items.h"
#include "json_check.h"
#include "quarn_runner/manifest.h"

using namespace quarn::runner::manifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto items = fuzz_items(data, size);

  Settings settings;
  // Other spellings as a machine may have them: two volumes by name, and a
  // long name for every '~'.
  settings.aliases.volumes = {{u"\\Device\\HarddiskVolume1", u"C:"}, {u"\\\\?\\Volume{1}\\", u"D:"}};
  settings.aliases.long_names = [](std::u16string_view path) {
    std::u16string out;
    for (char16_t c : path) {
      if (c == u'~') out += u"-long-";
      else out += c;
    }
    return out;
  };
  // A folder renamed onto a path holds a file and a folder.
  settings.walk_tree = [](std::u16string_view dir, const std::function<void(std::u16string_view, PathState)>& each) {
    each(std::u16string(dir) + u"\\m", PathState::File);
    each(std::u16string(dir) + u"\\n", PathState::Dir);
  };
  Declarations declarations;
  for (const auto& [tag, text] : items) {
    switch (tag % 16) {
      case 8: settings.exclude.push_back(text); break;
      case 9: settings.hidden.push_back(text); break;
      default: break;
    }
  }
  Reduction r(settings);
  for (const auto& [tag, text] : items) {
    const unsigned t = tag % 16;
    if (t < 8) r.add(std::uint8_t(t), text);  // 6 and 7 are no records
    else if (t == 10) declarations.ignored_inputs.push_back(text);
    else if (t == 11) declarations.ignored_outputs.push_back(text);
    else if (t >= 12 && t <= 14)
      declarations.env.push_back({EnvRequest::Kind(t - 12), text, (tag & 0x100) != 0, {text}});
    else if (t == 15) r.add_gap(Gap(tag % 4), tag);
  }
  const Manifest m = r.finish(
      declarations, [](std::u16string_view p) { return PathState(p.size() % 4); }, std::uint32_t(size * 2654435761u));
  const std::string json = to_json(m);
  const std::string error = quarn::test_support::json_error(json);
  if (!error.empty()) {
    std::fprintf(stderr, "invalid JSON (%s):\n%s", error.c_str(), json.c_str());
    std::abort();
  }
  return 0;
}
