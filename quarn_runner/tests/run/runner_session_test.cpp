#include "run/runner_session.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "lum_client/os_error.h"
#include "quarn_runner/listing.h"
#include "support/memory_stream.h"

namespace {

using namespace lum_client;
using namespace quarn::test_support;
using quarn::runner::RunnerRequests;
using quarn::runner::TaskEnv;
using wire::Request;
using wire::RequestKind;

// Sets every field whatever the kind; the encoding carries only those the kind has, as the logged
// bodies below show. Names and paths travel as UTF-16 in text16, the query of GetEnvs as UTF-8 in
// text8. framed() puts the length in front.
Bytes request_bytes(RequestKind kind, std::u16string text16, std::string text8 = {},
                    EnvsQuery::Kind query_kind = EnvsQuery::Kind::Text, bool tracked = true) {
  Request r;
  r.kind = kind;
  r.text16 = std::move(text16);
  r.text8 = std::move(text8);
  r.query_kind = query_kind;
  r.tracked = tracked;
  return framed(wire::encode_request(r).value());
}

TaskEnv sample_env() {
  TaskEnv env;
  env.set(u"Path", u"abc");
  env.set(u"NODE_ENV", u"test");
  // Set but empty, which a reply has to keep apart from a variable that is missing.
  env.set(u"NODE_PATH", u"");
  env.set(u"HOME", u"h");
  return env;
}

struct Server {
  // The callback holds this, so a Server has to stay where it was made. It is also built before
  // log exists, and may run only once construction is over. The line is a view and is copied into
  // log.
  explicit Server(TaskEnv env = sample_env())
      : requests(std::move(env), [this](std::string_view line) { log.emplace_back(line); }) {}
  RunnerRequests requests;
  std::vector<std::string> log;
};

TEST(RunnerRequests, AnswersEveryEnvironmentQueryInOrderAndNothingElse) {
  Server server;
  MemoryStream stream;
  stream.add_read(request_bytes(RequestKind::GetEnv, u"PATH"));
  stream.add_read(request_bytes(RequestKind::IgnoreInput, u"C:\\in"));
  stream.add_read(request_bytes(RequestKind::GetEnv, u"MISSING", {}, EnvsQuery::Kind::Text, false));
  stream.add_read(request_bytes(RequestKind::IgnoreOutput, u"C:\\out"));
  stream.add_read(request_bytes(RequestKind::GetEnvs, u"", "node_", EnvsQuery::Kind::Prefix));
  stream.add_read(request_bytes(RequestKind::Reserved, u""));
  stream.add_read(request_bytes(RequestKind::IgnoreInput, u"C:\\in"));
  auto served = server.requests.serve(stream, 1);
  ASSERT_TRUE(served.ok()) << served.error();

  const Bytes expected =
      concat({bytes({0x0F, 0, 0, 0, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}), bytes({1, 0, 0, 0, 0}),
              framed(wire::encode_get_envs_reply({{u"NODE_ENV", u"test"}, {u"NODE_PATH", u""}}))});
  EXPECT_EQ(stream.written, expected);
  EXPECT_EQ(server.requests.ignored_inputs(), std::vector<std::u16string>{u"C:\\in"});
  EXPECT_EQ(server.requests.ignored_outputs(), std::vector<std::u16string>{u"C:\\out"});
  ASSERT_EQ(server.log.size(), 7u);
  EXPECT_EQ(server.log[0],
            R"({"connection":1,"kind":"GetEnv","name":"PATH","tracked":true,)"
            R"("body":"020000000800000000000000500041005400480001"})");
  EXPECT_EQ(server.log[1],
            R"({"connection":1,"kind":"IgnoreInput","path":"C:\\in",)"
            R"("body":"000000000a0000000000000043003a005c0069006e00"})");
  EXPECT_EQ(server.log[4],
            R"({"connection":1,"kind":"GetEnvs","query_kind":"Prefix","query":"node_","tracked":true,)"
            R"("body":"030000000100000005000000000000006e6f64655f01"})");
  EXPECT_EQ(server.log[5], R"({"connection":1,"kind":"Reserved","body":"04000000"})");

  // For the manifest: the requests in order with the names a query gave
  // back, and no value anywhere.
  using Kind = quarn::runner::manifest::EnvRequest::Kind;
  const auto declared = server.requests.declarations();
  EXPECT_EQ(declared.ignored_inputs, std::vector<std::u16string>{u"C:\\in"});
  EXPECT_EQ(declared.ignored_outputs, std::vector<std::u16string>{u"C:\\out"});
  ASSERT_EQ(declared.env.size(), 3u);
  EXPECT_EQ(declared.env[0].kind, Kind::Name);
  EXPECT_EQ(declared.env[0].text, u"PATH");
  EXPECT_TRUE(declared.env[0].tracked);
  EXPECT_TRUE(declared.env[0].names.empty());
  EXPECT_EQ(declared.env[1].text, u"MISSING");
  EXPECT_FALSE(declared.env[1].tracked);
  EXPECT_EQ(declared.env[2].kind, Kind::Prefix);
  EXPECT_EQ(declared.env[2].text, u"node_");
  EXPECT_EQ(declared.env[2].names, (std::vector<std::u16string>{u"NODE_ENV", u"NODE_PATH"}));
}

// A request repeated (as a tool that asks for NODE_ENV in every module
// does) is kept for the manifest once; every one of them is answered.
TEST(RunnerRequests, RepeatedRequestsAreKeptOnce) {
  Server server;
  MemoryStream stream;
  for (int i = 0; i < 3; ++i) {
    stream.add_read(request_bytes(RequestKind::GetEnv, u"NODE_ENV"));
    stream.add_read(request_bytes(RequestKind::GetEnvs, u"", "NODE_", EnvsQuery::Kind::Prefix));
  }
  stream.add_read(request_bytes(RequestKind::GetEnv, u"NODE_ENV", {}, EnvsQuery::Kind::Text, false));
  stream.add_read(request_bytes(RequestKind::GetEnvs, u"", "NODE_", EnvsQuery::Kind::Text));
  auto served = server.requests.serve(stream, 1);
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(server.log.size(), 8u);
  const Bytes one_pair = concat({framed(wire::encode_get_env_reply(u"test")),
                                 framed(wire::encode_get_envs_reply({{u"NODE_ENV", u"test"}, {u"NODE_PATH", u""}}))});
  EXPECT_EQ(Bytes(stream.written.begin(), stream.written.begin() + std::ptrdiff_t(one_pair.size())), one_pair);

  using Kind = quarn::runner::manifest::EnvRequest::Kind;
  const auto declared = server.requests.declarations();
  ASSERT_EQ(declared.env.size(), 4u);
  EXPECT_EQ(declared.env[0].kind, Kind::Name);
  EXPECT_TRUE(declared.env[0].tracked);
  EXPECT_EQ(declared.env[1].kind, Kind::Prefix);
  EXPECT_EQ(declared.env[1].names, (std::vector<std::u16string>{u"NODE_ENV", u"NODE_PATH"}));
  EXPECT_EQ(declared.env[2].kind, Kind::Name);  // the same name, untracked this time
  EXPECT_FALSE(declared.env[2].tracked);
  EXPECT_EQ(declared.env[3].kind, Kind::Text);  // the same text as a pattern
}

// Reads may end anywhere. The four-byte length arrives in two halves, and the rest, including the
// second request's length, one byte at a time.
TEST(RunnerRequests, TakesRequestsByTheirPrefixWhateverTheChunks) {
  Server server;
  MemoryStream stream;
  const Bytes all = concat({request_bytes(RequestKind::GetEnv, u"HOME"), request_bytes(RequestKind::GetEnv, u"home")});
  stream.add_read(Bytes(all.begin(), all.begin() + 2));
  stream.add_read(Bytes(all.begin() + 2, all.begin() + 4));
  for (auto it = all.begin() + 4; it != all.end(); ++it) stream.add_read(Bytes{*it});
  ASSERT_TRUE(server.requests.serve(stream, 2).ok());
  EXPECT_EQ(stream.written, concat({framed(wire::encode_get_env_reply(u"h")), framed(wire::encode_get_env_reply(u"h"))}));
}

struct BadCase {
  const char* what;
  Bytes input;
  // What the stream reports once input is used up; without a value it simply has no more to give.
  std::optional<IoResult> then;
  std::string error;
};

class BadConnection : public testing::TestWithParam<BadCase> {};

TEST_P(BadConnection, EndsTheConnectionWithAReason) {
  const BadCase& c = GetParam();
  Server server;
  MemoryStream stream;
  // The read error row has no input, so its failure comes before any byte of a request.
  if (!c.input.empty()) stream.add_read(c.input);
  if (c.then) stream.add_read_outcome(*c.then);
  auto served = server.requests.serve(stream, 3);
  ASSERT_FALSE(served.ok()) << c.what;
  EXPECT_EQ(served.error(), c.error) << c.what;
  EXPECT_TRUE(stream.written.empty()) << c.what;
}

// The first two rows are whole frames with a bad tag or flag. The next two stop inside a request:
// 2 of 4 length bytes, then 1 of 5 body bytes. There, failure 109 is reported as a cut request and
// not by its own text; the last row fails between requests and gets the system's text.
INSTANTIATE_TEST_SUITE_P(
    Table, BadConnection,
    testing::Values(
        BadCase{"unknown tag", framed(bytes({9, 0, 0, 0})), std::nullopt, "malformed request: Invalid request tag: 9"},
        BadCase{"flag 7", framed(bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7})), std::nullopt,
                "malformed request: Invalid bool encoding: 7"},
        BadCase{"prefix cut", bytes({5, 0}), std::nullopt, "request cut short: failed to fill whole buffer"},
        BadCase{"body cut", bytes({5, 0, 0, 0, 2}), IoResult::failed(109),
                "request cut short: failed to fill whole buffer"},
        BadCase{"read error", {}, IoResult::failed(5), os_error_text(5)}));

// A client that announces a body and sends only part of it (or nothing)
// makes the runner hold what it sent, not what it announced.
struct HostileCase {
  const char* what;
  std::uint32_t announced;
  std::size_t sent;
};

class HostileLength : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileLength, HoldsOnlyWhatArrived) {
  const HostileCase& c = GetParam();
  Server server;
  MemoryStream stream;
  stream.add_read(concat({bytes({int(c.announced & 0xFF), int((c.announced >> 8) & 0xFF),
                                 int((c.announced >> 16) & 0xFF), int(c.announced >> 24)}),
                          Bytes(c.sent, 0x41)}));
  quarn::runner::RequestReader reader;
  auto served = server.requests.serve(stream, 1, reader);
  ASSERT_FALSE(served.ok()) << c.what;
  EXPECT_EQ(served.error(), "request cut short: failed to fill whole buffer") << c.what;
  const std::size_t bound = 2 * c.sent + quarn::runner::RequestReader::GROWTH_STEP;
  EXPECT_LE(reader.capacity(), bound) << c.what;
  EXPECT_TRUE(stream.written.empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, HostileLength,
                         testing::Values(HostileCase{"FF FF FF FF, then closed", 0xFFFFFFFFu, 0},
                                         HostileCase{"4 GiB announced, 1 byte sent", 0xFFFFFFFFu, 1},
                                         HostileCase{"4 GiB announced, 300 KiB sent", 0xFFFFFFFFu, 300 * 1024},
                                         HostileCase{"one step announced, one byte short", 65536, 65535}));

// A request larger than one step still arrives whole.
TEST(RunnerRequests, TakesABodyOfManySteps) {
  Server server;
  MemoryStream stream;
  const std::u16string path(100000, u'p');
  stream.add_read(request_bytes(RequestKind::IgnoreInput, path));
  stream.add_read(request_bytes(RequestKind::GetEnv, u"HOME"));
  quarn::runner::RequestReader reader;
  auto served = server.requests.serve(stream, 1, reader);
  ASSERT_TRUE(served.ok()) << served.error();
  EXPECT_EQ(server.requests.ignored_inputs(), std::vector<std::u16string>{path});
  EXPECT_EQ(stream.written, framed(wire::encode_get_env_reply(u"h")));
}

// Whatever goes wrong while serving ends that connection with a reason and
// never leaves serve() as an exception.
class ThrowingStream : public ByteStream {
 public:
  explicit ThrowingStream(bool bad_alloc) : bad_alloc_(bad_alloc) {}
  // Writes succeed, so that a failure can only come from reading.
  IoResult write_some(const std::uint8_t*, std::size_t size) override { return IoResult::done(size); }
  IoResult read_some(std::uint8_t*, std::size_t) override {
    if (bad_alloc_) throw std::bad_alloc();
    throw std::runtime_error("stream broke");
  }

 private:
  bool bad_alloc_;
};

// An exception becomes the error of the connection: bad_alloc has a fixed text, and another
// exception's message is put after a general one.
TEST(RunnerRequests, NoExceptionLeavesTheSession) {
  struct Case {
    bool bad_alloc;
    const char* error;
  } cases[] = {{true, "out of memory"},
               {false, "failed while serving a request: stream broke"}};
  for (const Case& c : cases) {
    Server server;
    ThrowingStream stream(c.bad_alloc);
    auto served = server.requests.serve(stream, 1);
    ASSERT_FALSE(served.ok());
    EXPECT_EQ(served.error(), c.error);
  }
  // A log that fails is the same: the connection ends, the runner goes on.
  RunnerRequests requests(sample_env(), [](std::string_view) { throw std::bad_alloc(); });
  MemoryStream stream;
  // A good request this time, so the failure comes from the log callback.
  stream.add_read(request_bytes(RequestKind::GetEnv, u"HOME"));
  auto served = requests.serve(stream, 1);
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), "out of memory");
}

TEST(RunnerRequests, LogsAMalformedRequest) {
  Server server;
  MemoryStream stream;
  stream.add_read(framed(bytes({9, 0, 0, 0})));
  (void)server.requests.serve(stream, 4);
  ASSERT_EQ(server.log.size(), 1u);
  // A request that cannot be decoded is still logged, with the reason and its raw bytes in place
  // of fields.
  EXPECT_EQ(server.log[0], R"({"connection":4,"kind":"Malformed","error":"Invalid request tag: 9","body":"09000000"})");
}

// A refused connection: one log line, and the refusal observer told; no
// declaration or request of the task's changes.
TEST(RunnerRequests, LogsARefusedConnection) {
  Server server;
  std::vector<std::string> told;
  server.requests.observe_refusals([&](std::uint64_t connection, std::uint32_t pid, std::string_view reason) {
    told.push_back(std::to_string(connection) + " " + std::to_string(pid) + " " + std::string(reason));
  });
  server.requests.refused(5, 1234, "process 1234 (C:\\x \"y\".exe) is not in the task");
  ASSERT_EQ(server.log.size(), 1u);
  EXPECT_EQ(server.log[0],
            R"({"connection":5,"kind":"Refused","pid":1234,"reason":"process 1234 (C:\\x \"y\".exe) is not in the task"})");
  EXPECT_EQ(told, std::vector<std::string>{"5 1234 process 1234 (C:\\x \"y\".exe) is not in the task"});
  const auto declared = server.requests.declarations();
  EXPECT_TRUE(declared.ignored_inputs.empty() && declared.ignored_outputs.empty() && declared.env.empty());
}

TEST(RunnerRequests, AClosedConnectionIsACleanEnd) {
  // Four ways a stream can tell that the other side has gone. Between requests each is a normal
  // end; the same 109 inside a body is an error, as BadConnection shows.
  for (IoResult end : {IoResult::done(0), IoResult::end_of_file(), IoResult::failed(109), IoResult::failed(232)}) {
    Server server;
    MemoryStream stream;
    // One whole request comes first, so that the end falls between requests on a connection that
    // was in use.
    stream.add_read(request_bytes(RequestKind::IgnoreInput, u"x"));
    stream.add_read_outcome(end);
    EXPECT_TRUE(server.requests.serve(stream, 5).ok());
  }
}

TEST(RunnerRequests, RepliesHoldAtMostTheMapCap) {
  TaskEnv env;
  // Runs up to and including the cap, which makes one variable more than a reply may hold.
  for (std::size_t i = 0; i <= wire::MAX_MAP_ENTRIES; ++i) {
    std::u16string name = u"V";
    for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
    env.set(name, u"");
  }
  // An empty log callback is allowed.
  RunnerRequests requests(std::move(env), {});
  Request r;
  r.kind = RequestKind::GetEnvs;
  r.query_kind = EnvsQuery::Kind::Prefix;
  r.text8 = "v";
  // Calls answer() directly, without a stream, and so gets the reply without the length in front
  // that framed() adds.
  const auto reply = requests.answer(r, nullptr, 0, 1);
  ASSERT_TRUE(reply.has_value());
  auto map = wire::decode_get_envs_reply(reply->data(), reply->size());
  ASSERT_TRUE(map.ok()) << map.error();
  // A list that is too long is cut to the cap and not refused, so the reply still decodes.
  EXPECT_EQ(map.value().size(), wire::MAX_MAP_ENTRIES);
}

TEST(Report, ListsIgnoredPaths) {
  using quarn::runner::format_ignored;
  EXPECT_EQ(format_ignored(true, u"C:\\a b", false), "ignored input: C:\\a b");
  EXPECT_EQ(format_ignored(false, u"C:\\\n", false), "ignored output: C:\\\\u000a");
  EXPECT_EQ(format_ignored(true, u"C:\\x", true), R"({"ignored":"input","path":"C:\\x"})");
  EXPECT_EQ(format_ignored(false, std::u16string(1, 0xD800), true), R"({"ignored":"output","path":"\ud800"})");
}

TEST(JsonString, KeepsEveryUnit) {
  EXPECT_EQ(quarn::runner::json_string(u"a\"\\\n\x01\x00E9\xD83D\xDE00"), "\"a\\\"\\\\\\n\\u0001\xC3\xA9\xF0\x9F\x98\x80\"");
  EXPECT_EQ(quarn::runner::json_string(std::u16string{u'x', 0xD800, u'y', 0xDC00}), "\"x\\ud800y\\udc00\"");
  EXPECT_EQ(quarn::runner::json_string_utf8("\xFF"), "\"\xEF\xBF\xBD\"");
}

}  // namespace
