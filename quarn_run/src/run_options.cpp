#include "run_options.h"

#include "lum_ipc_str/utf.h"
#include "quarn_shared/ipc/channel.h"

namespace quarn::run {

const char USAGE[] =
    "usage: quarn_run [--json] [--follow] [-o FILE] [--channel FILE] [--channel-size BYTES] [--env NAME=VALUE]...\n"
    "                 [--ipc-log FILE] [--manifest FILE] [--report FILE] [--exclude PREFIX]...\n"
    "                 [--no-trace] [--grace SECONDS|forever] [--phase-times FILE]\n"
    "                 [--processes]\n"
    "                 -- PROGRAM [ARGS...]\n"
    "  Runs PROGRAM with every process of its tree traced and prints the file\n"
    "  accesses they made once the last of them has ended.\n"
    "  --json                one JSON object per record instead of the listing\n"
    "  --follow              list each record as soon as it is published, while\n"
    "                        the task runs; with -o FILE the file grows line by\n"
    "                        line, and holds the summary line once it is whole\n"
    "  -o, --output FILE     write the listing (or the JSON lines) to FILE; the\n"
    "                        program's own output stays on standard output\n"
    "                        (-oFILE too; '-' is standard output, the default)\n"
    "  --channel FILE        create the channel as FILE and keep it (default: a\n"
    "                        temporary file, removed afterwards)\n"
    "  --channel-size BYTES  size of the channel file, 536870928 to 4831838223\n"
    "                        (default 1610612752)\n"
    "  --env NAME=VALUE      set NAME in the task's environment (repeatable)\n"
    "  --ipc-log FILE        write every request the task makes on the runner\n"
    "                        pipe (and every connection refused from outside\n"
    "                        the task) to FILE, one JSON object per line\n"
    "  --manifest FILE       write the task's dependency manifest (JSON: inputs,\n"
    "                        outputs, listed folders, variables asked for) to FILE\n"
    "  --report FILE         write the task's report to FILE: one HTML page, for\n"
    "                        a browser, with the tree of processes and what\n"
    "                        each read, probed and wrote (needs nothing else)\n"
    "  --exclude PREFIX      leave PREFIX and everything under it out of the\n"
    "                        manifest and the report (repeatable), e.g.\n"
    "                        --exclude C:\\Windows\n"
    "  --phase-times FILE    append how long each step of starting quarn_run and\n"
    "                        every traced process took to FILE (docs/performance.md)\n"
    "  --processes           also record which process made each access: the\n"
    "                        process of each JSON line (\"process\"), the tree of\n"
    "                        processes after the listing, and the manifest's\n"
    "                        \"processes\" section\n"
    "  --no-trace            run the task the same way but untraced: no DLL, no\n"
    "                        channel, no records (to see what tracing costs)\n"
    "  --grace SECONDS       once PROGRAM has ended, how long the rest of its tree\n"
    "                        may run before it is terminated (default 10; 0: at\n"
    "                        once; forever: wait for the last process)\n"
    "  -h, --help            print this help and exit\n"
    "  --version             print quarn_run's version and exit\n"
    "Exit status:\n"
    "  PROGRAM's   PROGRAM ran: its exit code (under Wine a Unix parent gets only\n"
    "              the low 8 bits: 300 arrives as 44; the manifest's exit_code\n"
    "              holds the whole code)\n"
    "  125         quarn_run itself failed, or its command line is wrong\n"
    "  126         PROGRAM was found but cannot be started\n"
    "  127         PROGRAM was not found\n"
    "  130         interrupted (Ctrl+C, Ctrl+Break, the console closing): the tree\n"
    "              is terminated and what it recorded until then is printed\n"
    "  When the code is one of quarn_run's own, standard error says why in a line\n"
    "  'quarn_run: ...' (not a warning); a PROGRAM that exits with 125, 126, 127\n"
    "  or 130 itself leaves no such line, and --manifest is written only for a\n"
    "  PROGRAM that ran to its end.\n";

const char TRY_HELP[] = "Try 'quarn_run --help' for more information.\n";

namespace {

// Used for error text: each UTF-16 unit outside ASCII becomes one '?', so a surrogate pair gives
// two and the result is valid UTF-8.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += (c < 0x80) ? static_cast<char>(c) : '?';
  return out;
}

std::optional<std::uint64_t> parse_size(const std::u16string& s) {
  // Nineteen digits are at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the loop cannot overflow. Leading zeros count towards the nineteen,
  // and signs or spaces are refused.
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
  // "--channel=" yields an empty string here, not a missing value; callers that need text must
  // test for both.
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == u'=')
    return arg.substr(name.size() + 1);
  if (i + 1 >= args.size()) return std::nullopt;
  // The next argument is taken whatever it looks like: in "--channel --json" the file name is
  // "--json". The index stays on the value, and the caller's loop steps past it.
  return args[++i];
}

// The value of an option that names a file or folder ("NAME needs WHAT" when
// it is missing or empty), kept in `into` or added to it.
std::optional<UsageError> named_value(const std::vector<std::u16string>& args, std::size_t& i,
                                      const std::u16string& name, const char* what,
                                      std::optional<std::u16string>& into) {
  auto value = option_value(args, i, name);
  if (!value || value->empty()) return UsageError{narrow(name) + " needs " + what};
  into = *value;
  return std::nullopt;
}
std::optional<UsageError> named_value(const std::vector<std::u16string>& args, std::size_t& i,
                                      const std::u16string& name, const char* what,
                                      std::vector<std::u16string>& into) {
  std::optional<std::u16string> value;
  // Parsing into a local optional reuses the check for missing and empty values, and leaves the
  // list untouched when it fails.
  if (auto bad = named_value(args, i, name, what, value)) return bad;
  into.push_back(*value);
  return std::nullopt;
}

// The name must match whole or be followed by "=", so "--channel-size" is not taken for
// "--channel": the character after the shared part is "-".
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
    if (arg == u"--version") return ShowVersion{};
    if (arg == u"--json") {
      options.json = true;
    } else if (arg == u"--processes") {
      options.processes = true;
    } else if (arg == u"--follow") {
      options.follow = true;
    } else if (arg == u"--no-trace") {
      options.trace = false;
    } else if (is_option(arg, u"--channel")) {
      if (auto bad = named_value(args, i, u"--channel", "a file name", options.channel)) return *bad;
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
    } else if (arg.starts_with(u"-o") || is_option(arg, u"--output")) {
      // -o FILE, -oFILE, --output FILE, --output=FILE.
      auto value = arg == u"-o"            ? (i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt)
                   : !arg.starts_with(u"--") ? std::optional(arg.substr(2))
                                             : option_value(args, i, u"--output");
      if (!value || value->empty()) return UsageError{"--output needs a file name"};
      if (*value == u"-") options.output.reset();
      else options.output = *value;
    } else if (is_option(arg, u"--ipc-log")) {
      if (auto bad = named_value(args, i, u"--ipc-log", "a file name", options.ipc_log)) return *bad;
    } else if (is_option(arg, u"--manifest")) {
      if (auto bad = named_value(args, i, u"--manifest", "a file name", options.manifest)) return *bad;
    } else if (is_option(arg, u"--report")) {
      if (auto bad = named_value(args, i, u"--report", "a file name", options.report)) return *bad;
    } else if (is_option(arg, u"--phase-times")) {
      if (auto bad = named_value(args, i, u"--phase-times", "a file name", options.phase_times)) return *bad;
    } else if (is_option(arg, u"--exclude")) {
      if (auto bad = named_value(args, i, u"--exclude", "a folder", options.exclude)) return *bad;
    } else {
      return UsageError{"unknown option '" + narrow(arg) + "'"};
    }
  }
  if (!options.trace && options.channel) return UsageError{"--no-trace makes no channel: drop --channel"};
  if (!options.trace && channel_size_given) return UsageError{"--no-trace makes no channel: drop --channel-size"};
  if (!options.trace && options.manifest) return UsageError{"--no-trace records nothing: drop --manifest"};
  if (!options.trace && options.processes) return UsageError{"--no-trace records nothing: drop --processes"};
  if (!options.trace && options.report) return UsageError{"--no-trace records nothing: drop --report"};
  if (!options.trace && options.follow) return UsageError{"--no-trace records nothing to follow: drop --follow"};
  // A record's process is known only from the table after the tree: a
  // followed line could not carry it.
  if (options.follow && options.processes)
    return UsageError{"--follow lists records before their processes are known: drop --processes"};
  if (i >= args.size()) return UsageError{"no program given"};
  if (!options.exclude.empty() && !options.manifest && !options.report)
    return UsageError{"--exclude applies to --manifest and --report, neither of which is given"};
  options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (options.command[0].empty()) return UsageError{"the program name is empty"};
  return options;
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  if (a.device || b.device) return false;
  if (!a.key.empty() && a.key == b.key) return true;
  return a.id && b.id && *a.id == *b.id;
}

std::vector<OutputName> output_names(const RunOptions& options,
                                     const std::function<FileIdentity(const std::u16string&)>& identify) {
  const std::pair<const char*, const std::optional<std::u16string>*> files[] = {
      {"--output", &options.output},
      {"--channel", &options.channel},
      {"--ipc-log", &options.ipc_log},
      {"--manifest", &options.manifest},
      {"--report", &options.report},
      {"--phase-times", &options.phase_times},
  };
  std::vector<OutputName> out;
  for (const auto& [name, path] : files)
    if (path->has_value()) out.push_back(OutputName{name, **path, identify(**path)});
  return out;
}

std::optional<UsageError> output_clash(const std::vector<OutputName>& outputs,
                                       const std::vector<GuardedFile>& guarded) {
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const OutputName& o = outputs[i];
    for (std::size_t j = 0; j < i; ++j)
      if (same_file(outputs[j].identity, o.identity))
        return UsageError{std::string(outputs[j].option) + " and " + o.option + " name the same file '" +
                          lum_ipc_str::utf16_to_utf8_lossy(o.given) + "'"};
    for (const GuardedFile& g : guarded)
      if (same_file(g.identity, o.identity))
        return UsageError{std::string(o.option) + " '" + lum_ipc_str::utf16_to_utf8_lossy(o.given) + "' names " + g.what +
                          " '" + lum_ipc_str::utf16_to_utf8_lossy(g.given) + "', which it would overwrite"};
  }
  return std::nullopt;
}

}  // namespace quarn::run
