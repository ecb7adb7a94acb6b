// quarn_run's own behaviour: its output forms, its errors, and what it
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "e2e_support.h"
#include "json_check.h"
#include "support/requests.h"

namespace e2e {
namespace {

std::wstring quarn_run() { return bin_dir() + L"\\quarn_run.exe"; }
std::wstring widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::string json_path(const std::wstring& path) {
  std::string out;
  for (wchar_t c : path) {
    if (c == L'\\') out += "\\\\";
    else out += static_cast<char>(c);
  }
  return out;
}

TEST(Runner, ListingAndJsonLines) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\listed";
  const RunResult text = run({quarn_run(), L"--", probe(), L"open", file});
  ASSERT_EQ(text.exit_code, 0u) << text.err;
  EXPECT_NE(text.out.find("Read"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(utf8(u16(L"\\??\\" + file))), std::string::npos) << text.out;

  const RunResult json = run({quarn_run(), L"--json", L"--", probe(), L"open", file});
  ASSERT_EQ(json.exit_code, 0u) << json.err;
  EXPECT_NE(json.out.find("\"mode\":\"Read\",\"path\":\"" + json_path(L"\\??\\" + file) + "\"}"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"overflow\":false}"), std::string::npos) << json.out;
}

std::vector<std::wstring> entries_of(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  std::vector<std::wstring> out;
  if (h == INVALID_HANDLE_VALUE) return out;
  do
    if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..") out.push_back(found.cFileName);
  while (FindNextFileW(h, &found));
  FindClose(h);
  return out;
}

// The temporary channel is gone once the records are printed, whether the
// task succeeded or not. The runner's temporary folder is one of the test's
// own, so nothing else running at the same time can be counted.
TEST(Runner, TemporaryChannelIsRemoved) {
  const std::wstring temp = work_dir() + L"\\temp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  wchar_t saved[MAX_PATH] = {};
  const bool had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH) != 0;
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  const RunResult ok = run({quarn_run(), L"--", probe(), L"exit", L"3"});
  const RunResult missing = run({quarn_run(), L"--", L"no-such-program-here"});
  SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
  EXPECT_EQ(ok.exit_code, 3u) << ok.err;
  EXPECT_EQ(missing.exit_code, 127u) << missing.err;
  const std::vector<std::wstring> left = entries_of(temp);
  EXPECT_TRUE(left.empty()) << utf8(u16(left.empty() ? L"" : left[0]));
}

// A temporary channel that cannot be made (its folder is not there) fails
// the run before the program runs (quarn_run makes it while the task
// starts), with one line that says so.
TEST(Runner, ATemporaryChannelThatCannotBeMadeFailsBeforeTheProgramRuns) {
  const std::wstring dir = work_dir();
  const std::wstring ran = dir + L"\\ran";
  wchar_t saved[MAX_PATH] = {};
  const bool had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH) != 0;
  SetEnvironmentVariableW(L"TMP", (dir + L"\\no-such-folder").c_str());
  const RunResult r = run({quarn_run(), L"--", L"cmd", L"/c", L"echo ran>" + ran});
  SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
  EXPECT_EQ(r.exit_code, 125u) << r.err;
  EXPECT_EQ(r.err.rfind("quarn_run: cannot create the channel: ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(GetFileAttributesW(ran.c_str()), INVALID_FILE_ATTRIBUTES) << "the program ran";
}

// Arguments reach the program as they were given: no shell in between.
TEST(Runner, ArgumentsArePassedUnchanged) {
  const std::wstring dir = work_dir();
  const std::wstring odd = dir + L"\\a b & c \"d\" %PATH% e\\";
  const RunResult r = run({quarn_run(), L"--json", L"--", probe(), L"open", odd});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  std::string escaped;
  for (wchar_t c : L"\\??\\" + odd) {
    if (c == L'\\') escaped += "\\\\";
    else if (c == L'"') escaped += "\\\"";
    else escaped += static_cast<char>(c);
  }
  EXPECT_NE(r.out.find(escaped), std::string::npos) << r.out;
}

TEST(Runner, ProgramIsSearchedForLikeCreateProcess) {
  work_dir();
  EXPECT_EQ(run({quarn_run(), L"--", L"cmd", L"/c", L"exit 5"}).exit_code, 5u);
}

TEST(Runner, Errors) {
  const std::wstring dir = work_dir();
  const std::wstring bogus = dir + L"\\not-a-program.exe";
  HANDLE h = CreateFileW(bogus.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(h, "text", 4, &n, nullptr);
  CloseHandle(h);
  wchar_t wow64[MAX_PATH] = {};
  ASSERT_NE(GetSystemWow64DirectoryW(wow64, MAX_PATH), 0u) << "a prefix without 32-bit support";
  const std::wstring cmd32 = std::wstring(wow64) + L"\\cmd.exe";
  const std::wstring twice = dir + L"\\twice", never = dir + L"\\never";
  // One folder under its long and its short (8.3) name.
  const std::wstring folder = dir + L"\\a folder with a long name";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  wchar_t short_name[MAX_PATH] = {};
  const DWORD short_length = GetShortPathNameW(folder.c_str(), short_name, MAX_PATH);
  ASSERT_TRUE(short_length > 0 && short_length < MAX_PATH);
  ASSERT_NE(std::wstring(short_name), folder);
  const std::wstring kept = folder + L"\\kept", kept_short = std::wstring(short_name) + L"\\kept";
  struct Case {
    std::vector<std::wstring> args;
    DWORD exit_code;
    std::string message;
  } cases[] = {
      {{L"--", L"no-such-program-here"}, 127, "quarn_run: cannot find the program 'no-such-program-here': "},
      {{L"-o", never, L"--", L"no-such-program-here"}, 127, "quarn_run: cannot find the program 'no-such-program-here': "},
      {{L"--", dir + L"\\no-such-folder\\p.exe"}, 127,
       "quarn_run: cannot find the program '" + utf8(u16(dir)) + "\\no-such-folder\\p.exe': "},
      {{L"--", bogus}, 126, "quarn_run: cannot start '" + utf8(u16(bogus)) + "': it is not a Windows program: "},
      {{L"--", folder}, 126, "quarn_run: cannot start '" + utf8(u16(folder)) + "': it is a folder, not a program"},
      // A 32-bit program is traced like any other (with the 32-bit DLL beside
      // the 64-bit one; e2e_bitness_test has the refusal when it is not).
      {{L"--", cmd32, L"/c", L"exit 3"}, 3, ""},
      {{L"-o", twice, L"--channel", twice, L"--", probe(), L"exit", L"0"}, 125,
       "quarn_run: --output and --channel name the same file '" + utf8(u16(twice)) + "'"},
      // The same file in other spellings: the long form's prefix, a short name.
      {{L"-o", twice, L"--channel", L"\\\\?\\" + twice, L"--", probe(), L"exit", L"0"}, 125,
       "quarn_run: --output and --channel name the same file '\\\\?\\" + utf8(u16(twice)) + "'"},
      {{L"--channel", kept, L"--ipc-log", kept_short, L"--", probe(), L"exit", L"0"}, 125,
       "quarn_run: --channel and --ipc-log name the same file '" + utf8(u16(kept_short)) + "'"},
      {{L"--channel", dir + L"\\no\\such\\folder", L"--", probe(), L"exit", L"0"}, 125,
       "quarn_run: cannot create the channel: "},
      {{L"--channel-size", L"12", L"--", probe()}, 125, "quarn_run: --channel-size must be a number"},
      {{L"--frobnicate", L"--", probe()}, 125, "quarn_run: unknown option '--frobnicate'"},
      {{L"--", L"a\"b"}, 125, "quarn_run: the program name 'a\"b' cannot be written on a command line"},
      {{}, 125, "quarn_run: no program given"},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> command = {quarn_run()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const RunResult r = run(command);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.message;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    // A system message's insert is filled, never printed as it is.
    EXPECT_EQ(r.err.find("%1"), std::string::npos) << r.err;
  }
  // The usage error came before anything was made; a run that failed
  // leaves no listing behind.
  EXPECT_EQ(GetFileAttributesW(twice.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(never.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(kept.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A wrong command line is its one line and a pointer to --help, as env and
// timeout give it, never the whole usage; --help and --version are answers on
// standard output.
TEST(Runner, UsageErrorsAreOneLine) {
  const auto lines = [](std::string s) {
    std::erase(s, '\r');  // standard error is in text mode
    return s;
  };
  const std::string try_help = "Try 'quarn_run --help' for more information.\n";
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::wstring>, std::string>>{
           {{L"--frobnicate", L"--", probe()}, "unknown option '--frobnicate'"},
           {{}, "no program given"},
           {{L"-o", L"same", L"--manifest", L"same", L"--", probe(), L"exit", L"0"},
            "--output and --manifest name the same file 'same'"}}) {
    std::vector<std::wstring> command = {quarn_run()};
    command.insert(command.end(), args.begin(), args.end());
    const RunResult r = run(command, work_dir());
    EXPECT_EQ(r.exit_code, 125u) << r.err;
    EXPECT_EQ(lines(r.err), "quarn_run: " + message + "\n" + try_help);
    EXPECT_EQ(r.out, "");
  }
  const RunResult help = run({quarn_run(), L"--help"});
  EXPECT_EQ(help.exit_code, 0u);
  EXPECT_EQ(help.out.rfind("usage: quarn_run ", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;
  const RunResult version = run({quarn_run(), L"--version"});
  EXPECT_EQ(version.exit_code, 0u);
  EXPECT_EQ(version.out, "quarn_run " QUARN_EXPECTED_VERSION "\n");
}

// -oFILE is -o FILE; -o - is standard output, where the listing goes anyway.
TEST(Runner, ShortOutputOptionForms) {
  const std::wstring dir = work_dir();
  const std::wstring file = dir + L"\\listing.txt";
  const RunResult attached = run({quarn_run(), L"-o" + file, L"--", probe(), L"exit", L"5"});
  EXPECT_EQ(attached.exit_code, 5u) << attached.err;
  EXPECT_EQ(attached.out, "");
  EXPECT_NE(read_file(file).find("records "), std::string::npos);
  const RunResult dash = run({quarn_run(), L"-o", L"-", L"--", probe(), L"exit", L"6"}, dir);
  EXPECT_EQ(dash.exit_code, 6u) << dash.err;
  EXPECT_NE(dash.out.find("records "), std::string::npos) << dash.out;
  EXPECT_EQ(GetFileAttributesW((dir + L"\\-").c_str()), INVALID_FILE_ATTRIBUTES);  // no file named '-'
}

// No output option may write over what the task is given: the program (as
// CreateProcess finds it), an argument that is an existing file, the tracing
// DLLs, in any spelling. Each is refused before anything is created, and the
// file is left as it was.
TEST(Runner, OutputsNeverOverwriteWhatTheTaskIsGiven) {
  const std::wstring dir = work_dir();
  const std::wstring program = dir + L"\\v.exe", input = dir + L"\\in.txt", link = dir + L"\\hard-link.exe";
  const std::wstring phase_times = dir + L"\\phase-times.txt";
  ASSERT_TRUE(CopyFileW(probe().c_str(), program.c_str(), FALSE));
  write_text(input, "the task's input");
  const bool linked = CreateHardLinkW(link.c_str(), program.c_str(), nullptr) != 0;
  // The program's folder under a short (8.3) name.
  const std::wstring folder = dir + L"\\a folder with a long name";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring in_folder = folder + L"\\tool.exe";
  ASSERT_TRUE(CopyFileW(probe().c_str(), in_folder.c_str(), FALSE));
  wchar_t short_name[MAX_PATH] = {};
  ASSERT_NE(GetShortPathNameW(folder.c_str(), short_name, MAX_PATH), 0u);
  const std::wstring forward = [&] {
    std::wstring s = program;
    for (auto& c : s)
      if (c == L'\\') c = L'/';
    return s;
  }();
  std::wstring upper = program;
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  const std::string p = "'" + utf8(u16(program)) + "'";
  struct Case {
    std::vector<std::wstring> args;
    std::string message;
  } cases[] = {
      {{L"-o", L"v.exe", L"--", L"v.exe", L"exit", L"0"}, "quarn_run: --output 'v.exe' names the program " + p},
      {{L"--channel", L"V.EXE", L"--", L"v", L"exit", L"0"}, "quarn_run: --channel 'V.EXE' names the program " + p},
      {{L"--manifest", upper, L"--", program, L"exit", L"0"}, "quarn_run: --manifest '" + utf8(u16(upper)) + "' names the program"},
      {{L"--ipc-log", L"\\\\?\\" + program, L"--", program, L"exit", L"0"}, "quarn_run: --ipc-log '\\\\?\\"},
      {{L"-o", forward, L"--", program, L"exit", L"0"}, "quarn_run: --output '" + utf8(u16(forward)) + "' names the program"},
      {{L"-o", std::wstring(short_name) + L"\\tool.exe", L"--", in_folder, L"exit", L"0"}, "quarn_run: --output '"},
      {{L"-o", L".\\sub\\..\\in.txt", L"--", program, L"open", input}, "quarn_run: --output '.\\sub\\..\\in.txt' names the argument"},
      {{L"--channel", tracing_dll(), L"--", program, L"exit", L"0"}, "quarn_run: --channel '" + utf8(u16(tracing_dll())) + "' names the tracing DLL"},
      {{L"--manifest", bin_dir() + L"\\quarn_preload_windows32.dll", L"--", program, L"exit", L"0"}, "quarn_run: --manifest '"},
      // Phase times are appended, never truncated: refused all the same, and
      // nothing is appended to the program on the way out.
      {{L"--phase-times", program, L"--", program, L"exit", L"0"}, "quarn_run: --phase-times '" + utf8(u16(program)) + "' names the program"},
      // A refused run writes no phase times either, even to a file of their own.
      {{L"--phase-times", phase_times, L"-o", L"v.exe", L"--", L"v.exe", L"exit", L"0"}, "quarn_run: --output 'v.exe' names the program"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (linked) all.push_back({{L"-o", link, L"--", program, L"exit", L"0"}, "quarn_run: --output '" + utf8(u16(link)) + "' names the program " + p});
  const auto size_of = [](const std::wstring& f) {
    WIN32_FILE_ATTRIBUTE_DATA a{};
    return GetFileAttributesExW(f.c_str(), GetFileExInfoStandard, &a) ? (std::uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow
                                                                       : ~std::uint64_t(0);
  };
  const std::uint64_t program_size = size_of(program), dll_size = size_of(tracing_dll());
  for (const auto& c : all) {
    std::vector<std::wstring> command = {quarn_run()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const RunResult r = run(command);
    EXPECT_EQ(r.exit_code, 125u) << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(", which it would overwrite"), std::string::npos) << r.err;
  }
  EXPECT_EQ(size_of(program), program_size);
  EXPECT_EQ(size_of(in_folder), program_size);
  EXPECT_EQ(read_file(input), "the task's input");
  EXPECT_EQ(size_of(tracing_dll()), dll_size);
  EXPECT_EQ(GetFileAttributesW(phase_times.c_str()), INVALID_FILE_ATTRIBUTES);
  // A name that only looks alike is no clash: the run goes ahead.
  const RunResult fine = run({quarn_run(), L"-o", dir + L"\\v.exe.txt", L"--", program, L"exit", L"4"});
  EXPECT_EQ(fine.exit_code, 4u) << fine.err;
}

// Devices are written to as they are: NUL takes the listing, the manifest
// or the log as a user expects; CON is the console, and a process without
// one (as under CTest) is told so plainly.
TEST(Runner, DevicesAsOutputs) {
  work_dir();
  struct Case {
    std::vector<std::wstring> options;
    DWORD exit_code;
    std::string err;  // the start of standard error; empty: nothing there
    bool listing_on_stdout;
  } cases[] = {
      {{L"-o", L"NUL"}, 3, "", false},
      {{L"--manifest", L"nul"}, 3, "", true},
      {{L"--ipc-log", L"NUL", L"-o", L"\\\\.\\NUL"}, 3, "", false},
      {{L"-o", L"CON"}, 125, "quarn_run: cannot write the output to CON: this process has no console", false},
      {{L"--manifest", L"CONOUT$"}, 125, "quarn_run: cannot write the manifest to ", false},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> command = {quarn_run()};
    command.insert(command.end(), c.options.begin(), c.options.end());
    for (const wchar_t* a : {L"--", L"cmd", L"/c", L"exit 3"}) command.push_back(a);
    const RunResult r = run(command);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    }
    EXPECT_EQ(r.out.find("records ") != std::string::npos, c.listing_on_stdout) << r.out;
  }
}

// File options of any length work: names far past what the system's own
// long-name expansion survives under Wine (about 1,100 characters).
TEST(Runner, LongFileOptions) {
  const std::wstring dir = work_dir();
  // Made and removed by verbatim names: the work folder's own clean-up
  // cannot reach this deep.
  std::wstring deep = L"\\\\?\\" + dir;
  std::vector<std::wstring> folders;
  for (int i = 0; i < 12; ++i) {
    deep += L"\\" + std::wstring(120, static_cast<wchar_t>(L'a' + i));
    folders.push_back(deep);
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) << GetLastError();
  }
  const std::wstring plain = deep.substr(4);
  ASSERT_GT(plain.size(), 1400u);
  const std::wstring listing = plain + L"\\listing.txt", manifest = plain + L"\\m.json", log = plain + L"\\ipc.log";
  const RunResult r = run({quarn_run(), L"-o", listing, L"--manifest", manifest, L"--ipc-log", log, L"--channel",
                           plain + L"\\ch", L"--", probe(), L"report", dir + L"\\report"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_NE(read_file(deep + L"\\listing.txt").find("records "), std::string::npos);
  EXPECT_NE(read_file(deep + L"\\m.json").find("\"complete\""), std::string::npos);
  EXPECT_NE(read_file(deep + L"\\listing.txt").find("overflow no"), std::string::npos) << "the channel was written";
  // Past MAX_PATH the payload names the channel by its verbatim form, which
  // a program that is not long-path aware can open too.
  EXPECT_EQ(read_file(dir + L"\\report"), "dll=1 payload=" + expected_payload_hex(deep + L"\\ch") + "\n");
  for (const wchar_t* name : {L"\\listing.txt", L"\\m.json", L"\\ipc.log", L"\\ch"}) DeleteFileW((deep + name).c_str());
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) EXPECT_TRUE(RemoveDirectoryW(f->c_str())) << GetLastError();
}

// With --output the listing goes to the file and the program's own output
// stays on standard output, so that the file parses line by line. Either
// way the JSON lines are quarn_dump's, byte for byte, with '\n' line ends.
TEST(Runner, OutputFileAndJsonAsQuarnDumpWritesThem) {
  const std::wstring dir = work_dir();
  const std::wstring channel = dir + L"\\channel", listing = dir + L"\\listing.json";
  const RunResult to_file = run({quarn_run(), L"--json", L"-o", listing, L"--channel", channel, L"--", probe(),
                                 L"print", L"not json {", L""});
  ASSERT_EQ(to_file.exit_code, 0u) << to_file.err;
  EXPECT_EQ(to_file.out, "not json {\n\n");
  const std::string text = read_file(listing);
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); ++lines) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    EXPECT_EQ(quarn::test_support::json_error(line), "") << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    at = end + 1;
  }
  EXPECT_GT(lines, 1u);

  const RunResult dump = run({bin_dir() + L"\\quarn_dump.exe", L"--json", channel});
  ASSERT_EQ(dump.exit_code, 0u) << dump.err;
  EXPECT_EQ(text, dump.out);

  // On standard output: the program's lines, then exactly the same listing.
  const RunResult mixed =
      run({quarn_run(), L"--json", L"--channel", channel, L"--", probe(), L"print", L"before"});
  ASSERT_EQ(mixed.exit_code, 0u) << mixed.err;
  const RunResult dump2 = run({bin_dir() + L"\\quarn_dump.exe", L"--json", channel});
  ASSERT_EQ(mixed.out.rfind("before\n{", 0), 0u) << mixed.out;
  EXPECT_EQ(mixed.out.substr(mixed.out.find('{')), dump2.out);
}

// A kept channel named in the system's long form (\\?\C:\...) is created
// where it names, not under the current drive.
TEST(Runner, KeptChannelNamedInLongForm) {
  const std::wstring dir = work_dir();
  const std::wstring channel = dir + L"\\kept", file = dir + L"\\opened";
  const RunResult r = run({quarn_run(), L"--channel", L"\\\\?\\" + channel, L"--", probe(), L"open", file});
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_NE(r.out.find(utf8(u16(L"\\??\\" + file))), std::string::npos) << r.out;
  const RunResult dump = run({bin_dir() + L"\\quarn_dump.exe", channel});
  ASSERT_EQ(dump.exit_code, 0u) << dump.err;
  EXPECT_EQ(dump.out, r.out);
}

// A slot claimed but never published (its writer was stopped in between)
// is reported, and the records around it are printed all the same.
TEST(Runner, WarnsAboutAnUnpublishedSlot) {
  work_dir();
  const RunResult r = run({quarn_run(), L"--", probe(), L"claim-slot"});
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_NE(r.out.find("(unpublished)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("quarn_run: warning: 1 record(s) claimed but never completed"), std::string::npos) << r.err;
}

// Once the root has ended, the rest of its tree gets the grace period; what
// is left then is named and terminated, and the run still reports every
// record with the root's exit code.
TEST(Runner, GracePeriodAfterTheRootEnds) {
  const std::wstring dir = work_dir();
  const std::wstring late = dir + L"\\late";
  struct Case {
    std::vector<std::wstring> args;
    DWORD exit_code;
    const char* warning;  // nullptr: none
  } cases[] = {
      {{L"--grace", L"0", L"--", probe(), L"orphan-suspended", L"7"}, 7, "within the grace period of 0 s; terminated:"},
      {{L"--grace=1", L"--", probe(), L"orphan-suspended", L"9"}, 9, "within the grace period of 1 s; terminated:"},
      // A child that ends by itself within the grace period is waited for.
      {{L"--grace", L"60", L"--", probe(), L"detach", L"after", L"300", L"open", late}, 0, nullptr},
      {{L"--grace", L"forever", L"--", probe(), L"detach", L"after", L"300", L"open", late}, 0, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring> command = {quarn_run()};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const RunResult r = run(command);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.out.find("records "), std::string::npos) << r.out;
    if (c.warning == nullptr) {
      EXPECT_EQ(r.err, "");
      EXPECT_NE(r.out.find(utf8(u16(L"\\??\\" + late))), std::string::npos) << r.out;
      continue;
    }
    EXPECT_NE(r.err.find("quarn_run: warning: '" + utf8(u16(probe())) + "' ended, but 1 process(es) of its tree "
                         "did not end " + c.warning),
              std::string::npos)
        << r.err;
    // The survivor: the suspended child, by pid and image.
    const std::size_t named = r.err.find("quarn_run:   pid ");
    ASSERT_NE(named, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\quarn_probe.exe", named), std::string::npos) << r.err;
  }
}

// Delivers a console control event as the system does: a new thread in the
// process at kernelbase's CtrlRoutine. (GenerateConsoleCtrlEvent needs a
// console shared with the target, which a test run may not have.)
bool send_console_event(HANDLE process, DWORD event) {
  auto* routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) return false;
  HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine,
                                     reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
  if (thread == nullptr) return false;
  CloseHandle(thread);
  return true;
}

// Ctrl+C, Ctrl+Break and the console closing end the task: its processes are
// terminated, what they recorded is printed, and the run says so and ends
// with 130.
TEST(Runner, InterruptTerminatesTheTaskAndReports) {
  const std::wstring dir = work_dir();
  struct Case {
    DWORD event;
    const char* name;
    bool root_runs;  // the root itself never ends, or it has ended and its child never does
  } cases[] = {
      {CTRL_C_EVENT, "Ctrl+C", false},
      {CTRL_BREAK_EVENT, "Ctrl+Break", false},
      {CTRL_CLOSE_EVENT, "the console closing", false},
      {CTRL_C_EVENT, "Ctrl+C", true},
      {CTRL_CLOSE_EVENT, "the console closing", true},
  };
  for (const auto& c : cases) {
    const std::wstring ready =
        dir + L"\\ready-" + std::to_wstring(c.event) + (c.root_runs ? L"-root" : L"-child");
    // With no limit on the grace period, only the interrupt ends the run.
    std::vector<std::wstring> command = {quarn_run(), L"--grace", L"forever", L"--", probe()};
    if (!c.root_runs) command.push_back(L"detach");
    command.insert(command.end(), {L"hang", ready});
    auto runner = start(command);
    ASSERT_EQ(runner.start_error(), "");
    ASSERT_TRUE(wait_for_file(ready)) << c.name;
    ASSERT_TRUE(send_console_event(runner.native_handle(), c.event)) << GetLastError();
    const RunResult r = runner.finish();
    EXPECT_EQ(r.exit_code, 130u) << c.name << "\n" << r.err;
    EXPECT_NE(r.out.find("Write        " + utf8(u16(L"\\??\\" + ready))), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("records "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(std::string("quarn_run: warning: the task was interrupted (") + c.name + ")"),
              std::string::npos)
        << r.err;
  }
}

// An interrupted task's report is written all the same, and says that it is
// cut short: incomplete, and why.
TEST(Runner, InterruptedTasksReportSaysItIsCutShort) {
  const std::wstring dir = work_dir();
  const std::wstring ready = dir + L"\\ready-report";
  const std::wstring page = dir + L"\\interrupted.html";
  DeleteFileW(page.c_str());
  auto runner = start({quarn_run(), L"--grace", L"forever", L"--report", page, L"--", probe(), L"hang", ready});
  ASSERT_EQ(runner.start_error(), "");
  ASSERT_TRUE(wait_for_file(ready));
  ASSERT_TRUE(send_console_event(runner.native_handle(), CTRL_C_EVENT)) << GetLastError();
  const RunResult r = runner.finish();
  EXPECT_EQ(r.exit_code, 130u) << r.err;
  const std::string html = read_file(page);
  EXPECT_NE(html.find("\"complete\":false"), std::string::npos);
  EXPECT_NE(html.find("the task was interrupted"), std::string::npos);
  EXPECT_NE(html.find("ready-report"), std::string::npos);  // what it did until then
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

using quarn::test_support::framed_request;

// A neighbour of the task, this test's process (the same user, outside the
// task's job), tries what the runner pipe must not let it: connect and read
// a variable, declare everything ignored, and add instances of the pipe that
// answer the task's queries (another process, pipe_impostor). Each is
// refused; the task is served throughout, its manifest is its own and
// complete, and each refusal is said once.
TEST(Runner, NobodyOutsideTheTaskGetsIn) {
  const std::wstring dir = work_dir();
  const std::wstring out = dir + L"\\client.txt", go = dir + L"\\go", log = dir + L"\\ipc.log",
                     manifest = dir + L"\\manifest.json";
  constexpr int LOADS = 12;
  std::vector<std::wstring> command = {quarn_run(), L"--env", L"QUARN_SECRET=s3cret", L"--ipc-log", log,
                                       L"--manifest", manifest, L"--", bin_dir() + L"\\lum_client_probe.exe", out,
                                       L"get:KEL_RUN_IPC_NAME", L"hold:" + go, L"ignore-in:C:\\from\\task"};
  for (int i = 0; i < LOADS; ++i) command.push_back(L"load-get:QUARN_SECRET");
  auto runner = start(command);
  ASSERT_EQ(runner.start_error(), "");
  std::string pipe;
  const std::string said_name = "get:KEL_RUN_IPC_NAME -> '";
  for (int i = 0; i < 1200 && pipe.empty(); ++i) {
    Sleep(50);
    const std::string text = read_file(out);
    const auto at = text.find(said_name);
    const auto end = text.find("'\n", at == std::string::npos ? 0 : at + said_name.size());
    if (at != std::string::npos && end != std::string::npos)
      pipe = text.substr(at + said_name.size(), end - at - said_name.size());
  }
  // Connect, ask for the secret, declare the whole drive ignored; each
  // connection then either gets an answer, is closed by the runner, or is
  // kept open (an ignore gets no answer) for the 5 s it is watched.
  int connected = 0, answered = 0, closed = 0;
  if (!pipe.empty()) {
    for (const std::string& request : {framed_request(2, "QUARN_SECRET"), framed_request(0, "Z:\\")}) {
      HANDLE h = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      ++connected;
      DWORD n = 0;
      WriteFile(h, request.data(), static_cast<DWORD>(request.size()), &n, nullptr);
      for (int waited = 0; waited < 5000; waited += 20) {
        DWORD available = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
          ++closed;
          break;
        }
        if (available > 0) {
          ++answered;
          break;
        }
        Sleep(20);
      }
      CloseHandle(h);
    }
  }
  // Instances of another process under the pipe's name, then the task's
  // further loads.
  const std::wstring ready = dir + L"\\impostor-ready.txt", seen = dir + L"\\impostor.txt";
  const std::wstring own = dir + L"\\impostor";  // its standard streams apart from quarn_run's
  CreateDirectoryW(own.c_str(), nullptr);
  auto impostor = start({bin_dir() + L"\\pipe_impostor.exe", widen(pipe), ready, seen}, own);
  const bool impostor_ready = !pipe.empty() && wait_for_file(ready);
  Sleep(100);
  write_text(go, "go");
  const RunResult r = runner.finish();
  const DWORD impostor_pid = GetProcessId(impostor.native_handle());
  TerminateProcess(impostor.native_handle(), 0);
  impostor.finish();

  ASSERT_FALSE(pipe.empty()) << read_file(out);
  ASSERT_TRUE(impostor_ready);
  EXPECT_EQ(read_file(ready), "instances 8\n");
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(answered, 0);
  EXPECT_EQ(closed, connected);

  // The task: its ignore declared, every load either served or refusing the
  // impostor's instance, never the impostor's answer.
  const std::string client = read_file(out);
  EXPECT_NE(client.find("ignore-in:C:\\from\\task -> ok"), std::string::npos) << client;
  const std::string runner_pid = pipe.substr(pipe.rfind("-pid-") + 5);
  const std::string refusal = "load-get:QUARN_SECRET -> connect error: kel run client: refusing the runner IPC: it is "
                              "served by process " + std::to_string(impostor_pid) + ", not by the runner's process " +
                              runner_pid + " that its name gives";
  const std::size_t served = count_of(client, "load-get:QUARN_SECRET -> 's3cret'");
  const std::size_t refused = count_of(client, refusal);
  EXPECT_EQ(served + refused, static_cast<std::size_t>(LOADS)) << client;
  EXPECT_GE(refused, 1u) << "no load reached the impostor's instances\n" << client;
  EXPECT_EQ(count_of(client, "impostor"), 0u) << client;
  EXPECT_EQ(count_of(read_file(seen), "request"), 0u) << read_file(seen);

  // Said once each, logged, and nothing of the outsider in the results.
  const std::string self = "quarn_run: runner pipe: connection ";
  const std::string outsider = ": refused: process " + std::to_string(GetCurrentProcessId()) + " (";
  EXPECT_EQ(count_of(r.err, outsider), static_cast<std::size_t>(connected)) << r.err;
  EXPECT_EQ(count_of(r.err, self), static_cast<std::size_t>(connected)) << r.err;
  EXPECT_EQ(count_of(read_file(log), R"("kind":"Refused","pid":)" + std::to_string(GetCurrentProcessId())),
            static_cast<std::size_t>(connected));
  EXPECT_EQ(count_of(read_file(log), "QUARN_SECRET"), served) << read_file(log);
  EXPECT_NE(r.out.find("ignored input: C:\\from\\task"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ignored input: Z:\\"), std::string::npos) << r.out;
  const std::string m = read_file(manifest);
  EXPECT_NE(m.find("\"complete\": true"), std::string::npos) << m;
  EXPECT_NE(m.find("\"inputs\": [\n      \"C:\\\\from\\\\task\"\n    ],"), std::string::npos) << m;
  EXPECT_EQ(m.find(R"("Z:\\")"), std::string::npos) << m;
  std::printf("outsider: %d of 2 connections opened (the system does not refuse them here), %d answered, %d "
              "closed unread, the drive %s; of %d loads %zu refused the impostor's instances, %zu took its answer, "
              "%zu were served by the runner\n",
              connected, answered, closed,
              r.out.find("ignored input: Z:\\") == std::string::npos ? "not ignored" : "IGNORED", LOADS, refused,
              count_of(client, "'impostor'"), served);
}

// The temporary channel cannot outlive the runner: killed, it leaves nothing
// in the temporary folder, and no --output file that a script could take for
// a listing.
TEST(Runner, KilledRunnerLeavesNoChannel) {
  const std::wstring dir = work_dir();
  const std::wstring temp = dir + L"\\temp";
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  const std::wstring ready = dir + L"\\ready", listing = dir + L"\\listing";
  wchar_t saved[MAX_PATH] = {};
  const bool had = GetEnvironmentVariableW(L"TMP", saved, MAX_PATH) != 0;
  SetEnvironmentVariableW(L"TMP", temp.c_str());
  auto runner = start({quarn_run(), L"-o", listing, L"--", probe(), L"hang", ready});
  SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
  ASSERT_EQ(runner.start_error(), "");
  ASSERT_TRUE(wait_for_file(ready));
  EXPECT_EQ(entries_of(temp).size(), 1u);  // the channel, while the task runs
  TerminateProcess(runner.native_handle(), 1);
  const RunResult r = runner.finish();
  EXPECT_EQ(r.exit_code, 1u);
  // The task dies with the runner's job handle and lets go of its views; the
  // system then removes the file.
  std::vector<std::wstring> left = entries_of(temp);
  for (int waited = 0; !left.empty() && waited < 60000; waited += 50) {
    Sleep(50);
    left = entries_of(temp);
  }
  EXPECT_TRUE(left.empty()) << utf8(u16(left.empty() ? L"" : left[0]));
  EXPECT_EQ(GetFileAttributesW(listing.c_str()), INVALID_FILE_ATTRIBUTES);
}

// --follow lists the same lines as the listing after the task, byte for
// byte (quarn_dump's of the kept channel), in both forms, a slot claimed and
// never published included.
TEST(Runner, FollowListsWhatTheListingAfterTheTaskLists) {
  const std::wstring dir = work_dir();
  struct Case {
    bool json;
    const wchar_t* probe_command;
  } cases[] = {{false, L"claim-slot"}, {true, L"claim-slot"}, {true, L"print"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::wstring channel = dir + L"\\channel" + std::to_wstring(n), listing = dir + L"\\listing" + std::to_wstring(n);
    ++n;
    std::vector<std::wstring> command = {quarn_run(), L"--follow", L"-o", listing, L"--channel", channel};
    if (c.json) command.push_back(L"--json");
    command.insert(command.end(), {L"--", probe(), c.probe_command});
    const RunResult r = run(command);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    std::vector<std::wstring> dump_command = {bin_dir() + L"\\quarn_dump.exe"};
    if (c.json) dump_command.push_back(L"--json");
    dump_command.push_back(channel);
    const RunResult dump = run(dump_command);
    ASSERT_EQ(dump.exit_code, 0u) << dump.err;
    EXPECT_EQ(read_file(listing), dump.out) << utf8(u16(c.probe_command));
    if (std::wstring(c.probe_command) == L"claim-slot")
      EXPECT_NE(r.err.find("quarn_run: warning: 1 record(s) claimed but never completed"), std::string::npos) << r.err;
  }
}

// With --follow -o FILE the file grows while the task runs: a record is in
// it before the task has ended, and the summary line only once the listing
// is whole. Interrupted, the run ends the file with its summary as usual;
// killed, it leaves the file cut, without one.
TEST(Runner, FollowGrowsTheOutputFileWhileTheTaskRuns) {
  const std::wstring dir = work_dir();
  for (const bool killed : {false, true}) {
    const std::wstring tag = killed ? L"-killed" : L"-interrupted";
    const std::wstring ready = dir + L"\\ready" + tag, listing = dir + L"\\listing" + tag,
                       channel = dir + L"\\channel" + tag;
    auto runner = start({quarn_run(), L"--follow", L"--json", L"-o", listing, L"--channel", channel, L"--grace",
                         L"forever", L"--", probe(), L"hang", ready});
    ASSERT_EQ(runner.start_error(), "");
    ASSERT_TRUE(wait_for_file(ready));
    // The probe's record of its file reaches the listing while it hangs.
    const std::string record = "\"mode\":\"Write\",\"path\":\"" + json_path(L"\\??\\" + ready) + "\"";
    std::string text;
    for (int waited = 0; waited < 120000; waited += 20) {
      text = read_file(listing);
      if (text.find(record) != std::string::npos) break;
      Sleep(20);
    }
    ASSERT_NE(text.find(record), std::string::npos) << text;
    EXPECT_EQ(text.find("{\"records\":"), std::string::npos) << "no summary while the task runs";
    ASSERT_EQ(text.back(), '\n') << "whole lines only";
    if (killed) {
      TerminateProcess(runner.native_handle(), 1);
      runner.finish();
      const std::string cut = read_file(listing);
      EXPECT_NE(cut.find(record), std::string::npos) << "the file stays, cut";
      EXPECT_EQ(cut.find("{\"records\":"), std::string::npos) << cut;
      continue;
    }
    ASSERT_TRUE(send_console_event(runner.native_handle(), CTRL_C_EVENT)) << GetLastError();
    const RunResult r = runner.finish();
    EXPECT_EQ(r.exit_code, 130u) << r.err;
    const RunResult dump = run({bin_dir() + L"\\quarn_dump.exe", L"--json", channel});
    EXPECT_EQ(read_file(listing), dump.out);
  }
}

// Without the DLL beside it the runner starts nothing.
TEST(Runner, MissingDll) {
  const std::wstring dir = work_dir();
  const std::wstring copy = dir + L"\\quarn_run.exe";
  ASSERT_TRUE(CopyFileW(quarn_run().c_str(), copy.c_str(), FALSE));
  const std::wstring marker = dir + L"\\ran";
  const RunResult r = run({copy, L"--", probe(), L"report", marker});
  EXPECT_EQ(r.exit_code, 125u);
  EXPECT_EQ(r.err.rfind("quarn_run: cannot find the tracing DLL: ", 0), 0u) << r.err;
  EXPECT_EQ(read_file(marker), "<missing>");
}

// --no-trace runs the task the same way without the DLL (a copy of the runner
// with no DLL beside it still runs it) and without a channel: the task's exit
// code, --env and the runner pipe as traced, and no records.
TEST(Runner, NoTrace) {
  const std::wstring dir = work_dir();
  const std::wstring copy = dir + L"\\quarn_run.exe";
  ASSERT_TRUE(CopyFileW(quarn_run().c_str(), copy.c_str(), FALSE));
  const std::wstring marker = dir + L"\\ran";
  const RunResult probed = run({copy, L"--no-trace", L"--", probe(), L"report", marker});
  EXPECT_EQ(probed.exit_code, 0u) << probed.err;
  EXPECT_EQ(read_file(marker), "dll=0 payload=\n");
  EXPECT_EQ(probed.out, "") << "no records, no tally";

  const RunResult r = run({copy, L"--no-trace", L"--env", L"QUARN_NT_CODE=7", L"--", L"cmd", L"/c",
                           L"if defined KEL_RUN_IPC_NAME (exit %QUARN_NT_CODE%) else (exit 1)"});
  EXPECT_EQ(r.exit_code, 7u) << r.err;
  EXPECT_EQ(r.out, "");
  const RunResult missing = run({copy, L"--no-trace", L"--", L"no-such-program-here"});
  EXPECT_EQ(missing.exit_code, 127u);
  EXPECT_EQ(missing.err.rfind("quarn_run: cannot find the program 'no-such-program-here'", 0), 0u) << missing.err;
}

}  // namespace
}  // namespace e2e
