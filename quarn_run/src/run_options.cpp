#include "run_options.h"

#include "quarn_shared/ipc/channel.h"

namespace quarn::run {

const char USAGE[] =
    "usage: quarn_run [--json] [-o FILE] [--channel FILE] [--channel-size BYTES] [--env NAME=VALUE]...\n"
    "                 [--ipc-log FILE] [--manifest FILE] [--exclude PREFIX]...\n"
    "                 [--no-trace] [--grace SECONDS|forever] -- PROGRAM [ARGS...]\n"
    "  Runs PROGRAM with every process of its tree traced and prints the file\n"
    "  accesses they made once the last of them has ended.\n"
    "  --json                one JSON object per record instead of the listing\n"
    "  -o, --output FILE     write the listing (or the JSON lines) to FILE; the\n"
    "                        program's own output stays on standard output\n"
    "  --channel FILE        create the channel as FILE and keep it (default: a\n"
    "                        temporary file, removed afterwards)\n"
    "  --channel-size BYTES  size of the channel file, 536870928 to 4831838223\n"
    "                        (default 1610612752)\n"
    "  --env NAME=VALUE      set NAME in the task's environment (repeatable)\n"
    "  --ipc-log FILE        write every request the task makes on the runner\n"
    "                        pipe to FILE, one JSON object per line\n"
    "  --manifest FILE       write the task's dependency manifest (JSON: inputs,\n"
    "                        outputs, listed folders, variables asked for) to FILE\n"
    "  --exclude PREFIX      leave PREFIX and everything under it out of the\n"
    "                        manifest (repeatable), e.g. --exclude C:\\Windows\n"
    "  --no-trace            run the task the same way but untraced: no DLL, no\n"
    "                        channel, no records (to see what tracing costs)\n"
    "  --grace SECONDS       once PROGRAM has ended, how long the rest of its tree\n"
    "                        may run before it is terminated (default 10; 0: at\n"
    "                        once; forever: wait for the last process)\n"
    "  The exit code is PROGRAM's; 125 when the runner itself fails, 126 when\n"
    "  PROGRAM cannot be started, 127 when it is not found, 2 for bad usage,\n"
    "  130 when interrupted (Ctrl+C, Ctrl+Break, the console closing): the tree is\n"
    "  terminated and what it recorded until then is printed.\n";

namespace {

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += (c < 0x80) ? static_cast<char>(c) : '?';
  return out;
}

std::optional<std::uint64_t> parse_size(const std::u16string& s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return std::nullopt;
    v = v * 10 + (c - u'0');
  }
  return v;
}

// "--name=value" or "--name value": the value, or nothing when it is missing.
std::optional<std::u16string> option_value(const std::vector<std::u16string>& args, std::size_t& i,
                                           const std::u16string& name) {
  const std::u16string& arg = args[i];
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == u'=')
    return arg.substr(name.size() + 1);
  if (i + 1 >= args.size()) return std::nullopt;
  return args[++i];
}

bool is_option(const std::u16string& arg, const std::u16string& name) {
  return arg == name ||
         (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == u'=');
}

}  // namespace

ParseResult parse_run_options(const std::vector<std::u16string>& args) {
  RunOptions options;
  bool channel_size_given = false;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    if (arg == u"--") {
      ++i;
      break;
    }
    if (arg.empty() || arg[0] != u'-') break;
    if (arg == u"--help" || arg == u"-h") return ShowHelp{};
    if (arg == u"--json") {
      options.json = true;
    } else if (arg == u"--no-trace") {
      options.trace = false;
    } else if (is_option(arg, u"--channel")) {
      auto value = option_value(args, i, u"--channel");
      if (!value || value->empty()) return UsageError{"--channel needs a file name"};
      options.channel = *value;
    } else if (is_option(arg, u"--channel-size")) {
      auto value = option_value(args, i, u"--channel-size");
      if (!value) return UsageError{"--channel-size needs a number of bytes"};
      auto size = parse_size(*value);
      if (!size || *size < MIN_CHANNEL_SIZE || *size > MAX_CHANNEL_SIZE)
        return UsageError{"--channel-size must be a number from 536870928 to 4831838223, not '" +
                          narrow(*value) + "'"};
      options.channel_size = *size;
      channel_size_given = true;
    } else if (is_option(arg, u"--env")) {
      auto value = option_value(args, i, u"--env");
      const auto eq = value ? value->find(u'=', 1) : std::u16string::npos;
      if (!value || eq == std::u16string::npos) return UsageError{"--env needs NAME=VALUE"};
      options.env.emplace_back(value->substr(0, eq), value->substr(eq + 1));
    } else if (is_option(arg, u"--grace")) {
      auto value = option_value(args, i, u"--grace");
      if (!value) return UsageError{"--grace needs a number of seconds or 'forever'"};
      if (*value == u"forever") {
        options.grace_seconds.reset();
      } else {
        auto seconds = parse_size(*value);
        if (!seconds || *seconds > MAX_GRACE_SECONDS)
          return UsageError{"--grace must be a number of seconds from 0 to " + std::to_string(MAX_GRACE_SECONDS) +
                            " or 'forever', not '" + narrow(*value) + "'"};
        options.grace_seconds = static_cast<std::uint32_t>(*seconds);
      }
    } else if (arg == u"-o" || is_option(arg, u"--output")) {
      auto value = arg == u"-o" ? (i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt)
                                : option_value(args, i, u"--output");
      if (!value || value->empty()) return UsageError{"--output needs a file name"};
      options.output = *value;
    } else if (is_option(arg, u"--ipc-log")) {
      auto value = option_value(args, i, u"--ipc-log");
      if (!value || value->empty()) return UsageError{"--ipc-log needs a file name"};
      options.ipc_log = *value;
    } else if (is_option(arg, u"--manifest")) {
      auto value = option_value(args, i, u"--manifest");
      if (!value || value->empty()) return UsageError{"--manifest needs a file name"};
      options.manifest = *value;
    } else if (is_option(arg, u"--exclude")) {
      auto value = option_value(args, i, u"--exclude");
      if (!value || value->empty()) return UsageError{"--exclude needs a folder"};
      options.exclude.push_back(*value);
    } else {
      return UsageError{"unknown option '" + narrow(arg) + "'"};
    }
  }
  if (!options.trace && options.channel) return UsageError{"--no-trace makes no channel: drop --channel"};
  if (!options.trace && channel_size_given) return UsageError{"--no-trace makes no channel: drop --channel-size"};
  if (!options.trace && options.manifest) return UsageError{"--no-trace records nothing: drop --manifest"};
  if (i >= args.size()) return UsageError{"no program given"};
  if (!options.exclude.empty() && !options.manifest) return UsageError{"--exclude applies to --manifest, which is missing"};
  options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (options.command[0].empty()) return UsageError{"the program name is empty"};
  return options;
}

std::optional<UsageError> same_file_twice(const RunOptions& options,
                                          const std::function<std::u16string(const std::u16string&)>& key) {
  const std::pair<const char*, const std::optional<std::u16string>*> files[] = {
      {"--output", &options.output},
      {"--channel", &options.channel},
      {"--ipc-log", &options.ipc_log},
      {"--manifest", &options.manifest},
  };
  std::vector<std::pair<const char*, std::u16string>> seen;
  for (const auto& [name, path] : files) {
    if (!path->has_value()) continue;
    std::u16string k = key(**path);
    for (const auto& [other, other_key] : seen)
      if (other_key == k)
        return UsageError{std::string(other) + " and " + name + " name the same file '" + narrow(**path) + "'"};
    seen.emplace_back(name, std::move(k));
  }
  return std::nullopt;
}

}  // namespace quarn::run
