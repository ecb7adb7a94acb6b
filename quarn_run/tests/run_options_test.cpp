#include "run_options.h"

#include <gtest/gtest.h>

namespace {

using namespace quarn::run;

// A wrong alternative is recorded as a failure, then default options are returned so that std::get
// cannot throw and the test goes on. Mismatches reported after that failure may only reflect the
// defaults.
RunOptions parse_ok(const std::vector<std::u16string>& args) {
  auto result = parse_run_options(args);
  EXPECT_TRUE(std::holds_alternative<RunOptions>(result));
  return std::holds_alternative<RunOptions>(result) ? std::get<RunOptions>(result) : RunOptions{};
}

// Returns "" when parsing did not end in a usage error. No test expects an empty message, so the
// caller's comparison then fails as well.
std::string parse_error(const std::vector<std::u16string>& args) {
  auto result = parse_run_options(args);
  EXPECT_TRUE(std::holds_alternative<UsageError>(result));
  return std::holds_alternative<UsageError>(result) ? std::get<UsageError>(result).message : "";
}

TEST(RunOptions, Defaults) {
  const auto o = parse_ok({u"--", u"cmd", u"/c", u"dir"});
  EXPECT_FALSE(o.json);
  EXPECT_TRUE(o.trace);
  EXPECT_FALSE(o.channel.has_value());
  EXPECT_EQ(o.channel_size, quarn::DEFAULT_CHANNEL_SIZE);
  // Equals the smallest accepted size plus 1 GiB: 536870928 + 1073741824. The literal makes a
  // change of the constant fail here.
  EXPECT_EQ(quarn::DEFAULT_CHANNEL_SIZE, 1610612752u);  // the figure the usage text gives
  EXPECT_EQ(o.command, (std::vector<std::u16string>{u"cmd", u"/c", u"dir"}));
  EXPECT_EQ(o.grace_seconds, std::optional<std::uint32_t>(10));
}

TEST(RunOptions, Grace) {
  struct Case {
    std::vector<std::u16string> args;
    // No value stands for 'forever', which keeps it distinct from 0, a grace period of no seconds.
    std::optional<std::uint32_t> grace;
  } cases[] = {
      {{u"--grace", u"0", u"p"}, 0},
      {{u"--grace=3", u"p"}, 3},
      {{u"--grace", u"forever", u"p"}, std::nullopt},
      {{u"--grace", u"4294966", u"p"}, 4294966},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.args).grace_seconds, c.grace);
  // One past the limit, a sign, a fraction, empty text and wrong case. An empty argument still
  // counts as a value, so it gets the range message, quoted as ''. Copying unit by unit into a
  // std::string works because these texts are ASCII.
  for (const char16_t* bad : {u"4294967", u"-1", u"1.5", u"", u"Forever"})
    EXPECT_EQ(parse_error({u"--grace", bad, u"p"}),
              "--grace must be a number of seconds from 0 to 4294966 or 'forever', not '" +
                  std::string(bad, bad + std::char_traits<char16_t>::length(bad)) + "'");
  EXPECT_EQ(parse_error({u"--grace"}), "--grace needs a number of seconds or 'forever'");
}

TEST(RunOptions, AllOptions) {
  const auto o = parse_ok({u"--json", u"--follow", u"--channel", u"C:\\t\\ch", u"--channel-size=536870928", u"--",
                           u"prog", u"--json"});
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.follow);
  EXPECT_FALSE(parse_ok({u"prog"}).follow);
  EXPECT_EQ(o.channel, u"C:\\t\\ch");
  EXPECT_EQ(o.channel_size, 536870928u);
  // Options after the program belong to the program.
  EXPECT_EQ(o.command, (std::vector<std::u16string>{u"prog", u"--json"}));
}

TEST(RunOptions, NoTrace) {
  const auto o = parse_ok({u"--no-trace", u"--env", u"A=1", u"prog", u"--no-trace"});
  EXPECT_FALSE(o.trace);
  EXPECT_EQ(o.command, (std::vector<std::u16string>{u"prog", u"--no-trace"}));
  // An untraced run makes no channel, so there is none to keep or size.
  EXPECT_EQ(parse_error({u"--no-trace", u"--channel", u"c", u"prog"}), "--no-trace makes no channel: drop --channel");
  EXPECT_EQ(parse_error({u"--channel-size=536870928", u"--no-trace", u"prog"}),
            "--no-trace makes no channel: drop --channel-size");
  EXPECT_EQ(parse_error({u"--no-trace", u"--manifest", u"m.json", u"prog"}), "--no-trace records nothing: drop --manifest");
  EXPECT_EQ(parse_error({u"--no-trace", u"--processes", u"prog"}), "--no-trace records nothing: drop --processes");
  EXPECT_TRUE(parse_ok({u"--processes", u"prog"}).processes);
  EXPECT_FALSE(parse_ok({u"prog"}).processes);
  EXPECT_EQ(parse_error({u"--follow", u"--no-trace", u"prog"}), "--no-trace records nothing to follow: drop --follow");
  EXPECT_EQ(parse_error({u"--follow", u"--processes", u"prog"}),
            "--follow lists records before their processes are known: drop --processes");
}

// The first argument that is not an option starts the command, so a later "--" is passed on to the
// program.
TEST(RunOptions, ProgramWithoutSeparator) {
  EXPECT_EQ(parse_ok({u"--json", u"prog", u"--", u"x"}).command,
            (std::vector<std::u16string>{u"prog", u"--", u"x"}));
}

// An empty value after "=" counts as missing, and an empty program name differs from no program.
// The sizes lie just outside both limits; the 20-digit one exceeds 64 bits and must be refused,
// not wrapped into range.
TEST(RunOptions, Errors) {
  struct Case {
    std::vector<std::u16string> args;
    std::string message;
  } cases[] = {
      {{}, "no program given"},
      {{u"--json", u"--"}, "no program given"},
      {{u"--", u""}, "the program name is empty"},
      {{u"--chanel", u"x", u"--", u"p"}, "unknown option '--chanel'"},
      {{u"--channel"}, "--channel needs a file name"},
      {{u"--channel=", u"p"}, "--channel needs a file name"},
      {{u"--channel-size"}, "--channel-size needs a number of bytes"},
      {{u"--channel-size", u"536870927", u"p"},
       "--channel-size must be a number from 536870928 to 4831838223, not '536870927'"},
      {{u"--channel-size", u"4831838224", u"p"},
       "--channel-size must be a number from 536870928 to 4831838223, not '4831838224'"},
      {{u"--channel-size", u"1e9", u"p"},
       "--channel-size must be a number from 536870928 to 4831838223, not '1e9'"},
      {{u"--channel-size", u"99999999999999999999", u"p"},
       "--channel-size must be a number from 536870928 to 4831838223, not '99999999999999999999'"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.args), c.message);
}

TEST(RunOptions, EnvAndIpcLog) {
  const auto o = parse_ok({u"--env", u"A=1=2", u"--env=B=", u"--env", u"=C:=x", u"--ipc-log", u"C:\\log", u"p"});
  using Pair = std::pair<std::u16string, std::u16string>;
  // The split is at the first "=" after the first character: "A=1=2" gives A and "1=2", while
  // "=C:=x" gives "=C:" and "x". Windows itself uses names with a leading "=" for per-drive
  // directories. An empty value is allowed, and entries keep their order.
  EXPECT_EQ(o.env, (std::vector<Pair>{{u"A", u"1=2"}, {u"B", u""}, {u"=C:", u"x"}}));
  EXPECT_EQ(o.ipc_log, u"C:\\log");
  for (const auto& args : std::vector<std::vector<std::u16string>>{{u"--env", u"A", u"p"}, {u"--env=", u"p"}, {u"--env"}})
    EXPECT_EQ(parse_error(args), "--env needs NAME=VALUE");
  EXPECT_EQ(parse_error({u"--ipc-log"}), "--ipc-log needs a file name");
}

TEST(RunOptions, ManifestAndExcludes) {
  const auto o = parse_ok({u"--manifest", u"C:\\m.json", u"--exclude", u"C:\\Windows", u"--exclude=D:\\tools", u"p"});
  EXPECT_EQ(o.manifest, u"C:\\m.json");
  EXPECT_EQ(o.exclude, (std::vector<std::u16string>{u"C:\\Windows", u"D:\\tools"}));
  EXPECT_FALSE(parse_ok({u"p"}).manifest.has_value());
  EXPECT_EQ(parse_error({u"--manifest"}), "--manifest needs a file name");
  EXPECT_EQ(parse_error({u"--manifest=", u"p"}), "--manifest needs a file name");
  EXPECT_EQ(parse_error({u"--manifest", u"m", u"--exclude"}), "--exclude needs a folder");
  // An exclusion without a manifest or a report would silently do nothing.
  EXPECT_EQ(parse_error({u"--exclude", u"C:\\Windows", u"p"}),
            "--exclude applies to --manifest and --report, neither of which is given");
}

TEST(RunOptions, Report) {
  EXPECT_EQ(parse_ok({u"--report", u"C:\\r.html", u"p"}).report, u"C:\\r.html");
  EXPECT_EQ(parse_ok({u"--report=r.html", u"--exclude", u"C:\\Windows", u"p"}).exclude,
            std::vector<std::u16string>{u"C:\\Windows"});
  EXPECT_FALSE(parse_ok({u"p"}).report.has_value());
  EXPECT_EQ(parse_error({u"--report"}), "--report needs a file name");
  EXPECT_EQ(parse_error({u"--no-trace", u"--report", u"r.html", u"p"}), "--no-trace records nothing: drop --report");
}

TEST(RunOptions, Output) {
  EXPECT_EQ(parse_ok({u"-o", u"C:\\out.json", u"p"}).output, u"C:\\out.json");
  EXPECT_EQ(parse_ok({u"--output", u"x", u"p"}).output, u"x");
  EXPECT_EQ(parse_ok({u"--output=y", u"p"}).output, u"y");
  EXPECT_FALSE(parse_ok({u"p", u"-o", u"x"}).output.has_value());  // the program's own
  for (const auto& args : std::vector<std::vector<std::u16string>>{{u"-o"}, {u"--output="}, {u"-o", u"", u"p"}})
    EXPECT_EQ(parse_error(args), "--output needs a file name");
  // Attached, as getopt takes a short option's value.
  EXPECT_EQ(parse_ok({u"-oC:\\out.txt", u"p"}).output, u"C:\\out.txt");
  EXPECT_EQ(parse_ok({u"-o-x", u"p"}).output, u"-x");
  // "-" is standard output, the default, also over an earlier -o.
  for (const auto& args : std::vector<std::vector<std::u16string>>{
           {u"-o", u"-", u"p"}, {u"-o-", u"p"}, {u"--output=-", u"p"}, {u"-o", u"x", u"--output", u"-", u"p"}})
    EXPECT_FALSE(parse_ok(args).output.has_value());
}

// Each option that names a file, against each other one and against what
// the task is given. The identity stands in for what Windows gathers: the key
// for the full path, case folded, and the id for the file an existing name
// opens (a hard link, a short name or another drive letter share it).
TEST(RunOptions, OutputClashes) {
  const auto fold = [](const std::u16string& p) {
    std::u16string k = p;
    for (char16_t& c : k)
      if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return k;
  };
  // Existing files by name: "prog.exe", its hard link "link.exe", "in.txt".
  const auto identify = [&](const std::u16string& p) {
    FileIdentity id{fold(p), std::nullopt, false};
    const std::u16string k = id.key;
    if (k == u"PROG.EXE" || k == u"LINK.EXE") id.id = FileId{7, 1};
    if (k == u"IN.TXT") id.id = FileId{7, 2};
    if (k == u"NUL" || k == u"CON") id.device = true;
    return id;
  };
  const std::vector<GuardedFile> guarded = {
      {"the program", u"prog.exe", identify(u"prog.exe")},
      {"the argument", u"in.txt", identify(u"in.txt")},
      {"the tracing DLL", u"C:\\q\\quarn_preload_windows.dll", {u"C:\\Q\\QUARN_PRELOAD_WINDOWS.DLL", FileId{7, 3}}},
  };
  struct Case {
    std::vector<std::u16string> args;
    std::string error;  // empty: none
  } cases[] = {
      {{u"-o", u"x", u"--channel", u"X", u"p"}, "--output and --channel name the same file 'X'"},
      {{u"--channel", u"c", u"--ipc-log", u"c", u"p"}, "--channel and --ipc-log name the same file 'c'"},
      {{u"--manifest", u"m", u"-o", u"m", u"p"}, "--output and --manifest name the same file 'm'"},
      {{u"--ipc-log", u"l", u"--manifest", u"L", u"p"}, "--ipc-log and --manifest name the same file 'L'"},
      {{u"--report", u"r", u"--manifest", u"R", u"p"}, "--manifest and --report name the same file 'r'"},
      {{u"--report", u"link.exe", u"p"}, "--report 'link.exe' names the program 'prog.exe', which it would overwrite"},
      {{u"-o", u"a", u"--channel", u"b", u"--ipc-log", u"c", u"--manifest", u"d", u"p"}, ""},
      {{u"-o", u"a", u"p"}, ""},
      // The program, by its name in another case, and by a hard link to it.
      {{u"-o", u"PROG.exe", u"p"}, "--output 'PROG.exe' names the program 'prog.exe', which it would overwrite"},
      {{u"--channel", u"link.exe", u"p"}, "--channel 'link.exe' names the program 'prog.exe', which it would overwrite"},
      {{u"--ipc-log", u"in.txt", u"p"}, "--ipc-log 'in.txt' names the argument 'in.txt', which it would overwrite"},
      {{u"--manifest", u"c:\\Q\\quarn_preload_windows.DLL", u"p"},
       "--manifest 'c:\\Q\\quarn_preload_windows.DLL' names the tracing DLL 'C:\\q\\quarn_preload_windows.dll', "
       "which it would overwrite"},
      // Two outputs that clash are told before what they overwrite.
      {{u"-o", u"prog.exe", u"--manifest", u"prog.exe", u"p"},
       "--output 'prog.exe' names the program 'prog.exe', which it would overwrite"},
      // A device is no file: written to by any number of options.
      {{u"-o", u"NUL", u"--manifest", u"nul", u"--ipc-log", u"CON", u"p"}, ""},
  };
  for (const auto& c : cases) {
    const auto error = output_clash(output_names(parse_ok(c.args), identify), guarded);
    EXPECT_EQ(error ? error->message : "", c.error);
  }
}

TEST(RunOptions, SameFile) {
  const FileIdentity a{u"A", FileId{1, 2}}, a_link{u"B", FileId{1, 2}}, other_volume{u"C", FileId{2, 2}};
  const FileIdentity new_a{u"A", std::nullopt}, new_b{u"B", std::nullopt}, nul{u"NUL", std::nullopt, true};
  EXPECT_TRUE(same_file(a, a_link));
  EXPECT_FALSE(same_file(a, other_volume));
  EXPECT_TRUE(same_file(a, new_a));
  EXPECT_FALSE(same_file(new_a, new_b));
  EXPECT_FALSE(same_file(nul, nul));
  EXPECT_FALSE(same_file(FileIdentity{}, FileIdentity{}));  // no name known: nothing to compare
}

// Help is a third alternative, neither options nor an error, so neither helper fits; it needs no
// program.
TEST(RunOptions, Help) { EXPECT_TRUE(std::holds_alternative<ShowHelp>(parse_run_options({u"--help"}))); }

TEST(RunOptions, Version) {
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_run_options({u"--version"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(parse_run_options({u"--json", u"--version", u"p"})));
  // The program's own argument.
  EXPECT_TRUE(std::holds_alternative<RunOptions>(parse_run_options({u"p", u"--version"})));
}

TEST(RunOptions, LargestChannel) {
  // This size needs more than 32 bits: cut to 32 it would become 536870927, one below the minimum.
  EXPECT_EQ(parse_ok({u"--channel-size", u"4831838223", u"p"}).channel_size, 4831838223u);
}

}  // namespace
