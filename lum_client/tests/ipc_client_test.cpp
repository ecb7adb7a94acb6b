/*
 * Runs the client against an in-memory stream that plays back queued replies and records what is
 * written. The tests compare requests byte for byte, then cover split transfers, failures on
 * either side and the use of the client after a failure. Others check that ignore requests resolve
 * paths and read nothing, that the reply buffer keeps its size, and that re-entering a client ends
 * the process.
 */
#include "lum_client/ipc_client.h"

#include <gtest/gtest.h>

#include "lum_client/os_error.h"
#include "support/memory_stream.h"

namespace {

using namespace lum_client;
using namespace quarn::test_support;

// The prefix 0x15 is 21: tag 4, count 8, eight bytes of UTF-16 "PATH" and one flag byte. The
// prefix does not count its own four bytes.
const Bytes GET_ENV_PATH_TRACKED = bytes({0x15, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0,  //
                                          0x50, 0, 0x41, 0, 0x54, 0, 0x48, 0, 1});
// 0x0F is 15: one presence byte, a count of 8 bytes, and 6 bytes for "abc".
const Bytes REPLY_ABC = bytes({0x0F, 0, 0, 0, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0});
const Bytes REPLY_ABSENT = bytes({1, 0, 0, 0, 0});

// The client owns the stream, so the raw pointer is good only while the client lives. The callback
// captures `this`, so a fixture must not be copied or moved.
struct Fixture {
  Fixture() {
    auto owned = std::make_unique<MemoryStream>();
    stream = owned.get();
    client = std::make_unique<IpcClient>(std::move(owned), [this]() -> lum_path::CurrentDirectoryResult {
      ++cwd_queries;
      // Read at the time of the query, so a test may change cwd after the fixture is built.
      return cwd;
    });
  }
  MemoryStream* stream;
  std::unique_ptr<IpcClient> client;
  lum_path::CurrentDirectoryResult cwd = std::u16string(u"C:\\work\\pkg");
  int cwd_queries = 0;
};

TEST(IpcClient, GetEnvSendsTheRequestAndDecodesTheReply) {
  Fixture f;
  f.stream->add_read(REPLY_ABC);
  auto value = f.client->get_env("PATH", true);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value.value(), std::optional<std::u16string>(u"abc"));
  EXPECT_EQ(f.stream->written, GET_ENV_PATH_TRACKED);

  f.stream->add_read(REPLY_ABSENT);
  auto absent = f.client->get_env("PATH", true);
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_FALSE(absent.value().has_value());
}

TEST(IpcClient, ShortReadsAndWritesAddUp) {
  Fixture f;
  // The prefix and the body arrive in pieces, as a pipe may deliver them.
  f.stream->add_read(bytes({0x0F, 0}));
  // Spans the border between prefix and body: the first two pieces hold 5 bytes, of which 4 are
  // the prefix. The rest of the body then comes one byte at a time.
  f.stream->add_read(bytes({0, 0, 1}));
  for (std::size_t i = 5; i < REPLY_ABC.size(); ++i) f.stream->add_read(Bytes{REPLY_ABC[i]});
  // The limits add up to 17 of the 25 request bytes, so a seventh write at least is needed for the
  // remaining 8.
  for (std::size_t limit : {1, 2, 1, 7, 3, 3}) f.stream->add_write_limit(limit);
  auto value = f.client->get_env("PATH", true);
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(value.value(), std::optional<std::u16string>(u"abc"));
  EXPECT_EQ(f.stream->written, GET_ENV_PATH_TRACKED);
  EXPECT_GE(f.stream->write_calls, 7);
}

struct FailureCase {
  const char* what;
  std::vector<Bytes> reads;
  // Queued behind the reads, so a case can deliver part of a reply and then fail.
  std::optional<IoResult> read_outcome;  // after the reads
  std::optional<IoResult> write_outcome;
  std::string error;
};

class ExchangeFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ExchangeFailure, IsReportedAndTheClientStaysUsable) {
  const FailureCase& c = GetParam();
  Fixture f;
  for (const Bytes& r : c.reads) f.stream->add_read(r);
  if (c.read_outcome) f.stream->add_read_outcome(*c.read_outcome);
  if (c.write_outcome) f.stream->add_write_outcome(*c.write_outcome);
  auto value = f.client->get_env("PATH", true);
  ASSERT_FALSE(value.ok()) << c.what;
  EXPECT_EQ(value.error(), c.error) << c.what;

  // Both marks are clear again: the next exchange runs (on whatever the pipe
  // holds, without resynchronising).
  f.stream->add_read(REPLY_ABSENT);
  auto next = f.client->get_env("X", false);
  EXPECT_TRUE(next.ok()) << c.what << ": " << (next.ok() ? "" : next.error());
}

const char* FILL = "failed to fill whole buffer";

// The same code is reported differently by direction: 232 on a write keeps the system's text,
// while on a read it means the runner is gone and gives the short-read text. 109 and 10058 are
// treated like it on a read; 6 is not and keeps its own text.
INSTANTIATE_TEST_SUITE_P(
    Table, ExchangeFailure,
    testing::Values(
        FailureCase{"zero-byte write", {}, std::nullopt, IoResult::done(0), "failed to write whole buffer"},
        FailureCase{"write error", {}, std::nullopt, IoResult::failed(232), os_error_text(232)},
        FailureCase{"nothing to read", {}, std::nullopt, std::nullopt, FILL},
        FailureCase{"end of data in the prefix", {bytes({0x0F, 0})}, IoResult::done(0), std::nullopt, FILL},
        FailureCase{"end of data in the body", {bytes({0x0F, 0, 0, 0, 1, 6})}, IoResult::done(0), std::nullopt,
                    FILL},
        FailureCase{"end of file in the prefix", {bytes({0x0F})}, IoResult::end_of_file(), std::nullopt, FILL},
        FailureCase{"end of file in the body", {bytes({0x0F, 0, 0, 0})}, IoResult::end_of_file(), std::nullopt,
                    FILL},
        FailureCase{"broken pipe", {bytes({0x0F, 0, 0, 0})}, IoResult::failed(109), std::nullopt, FILL},
        FailureCase{"no data", {}, IoResult::failed(232), std::nullopt, FILL},
        FailureCase{"shut down", {bytes({1, 0})}, IoResult::failed(10058), std::nullopt, FILL},
        FailureCase{"other read error", {bytes({1, 0})}, IoResult::failed(6), std::nullopt, os_error_text(6)},
        FailureCase{"bad reply", {bytes({1, 0, 0, 0, 7})}, std::nullopt, std::nullopt, "Invalid tag encoding: 7"}));

TEST(IpcClient, OsErrorTextsEndWithTheCode) {
  EXPECT_TRUE(os_error_text(6).ends_with(" (os error 6)"));
}

TEST(IpcClient, GetEnvsSendsTheQueryAsUtf8AndReadsTheMap) {
  Fixture f;
  const Bytes reply = wire::encode_get_envs_reply({{u"NODE_ENV", u"test"}, {u"NODE_X", u""}});
  f.stream->add_read(framed(reply));
  // One reply for each of the two queries below; each call reads just one framed message.
  f.stream->add_read(framed(reply));
  auto prefix = f.client->get_envs({EnvsQuery::Kind::Prefix, "NODE_"}, false);
  ASSERT_TRUE(prefix.ok()) << prefix.error();
  EXPECT_EQ(prefix.value(), (EnvMap{{u"NODE_ENV", u"test"}, {u"NODE_X", u""}}));
  // 0x16 is 22: tag 4, query kind 4, count 8, five bytes of "NODE_" and the flag. The second
  // number is the query kind, 1 for Prefix and 0 for Text.
  EXPECT_EQ(f.stream->written, bytes({0x16, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,  //
                                      0x4E, 0x4F, 0x44, 0x45, 0x5F, 0}));
  // The stream keeps appending to `written`, so it is emptied to compare the second request alone.
  f.stream->written.clear();
  auto text = f.client->get_envs({EnvsQuery::Kind::Text, "N\xC3\xA9*"}, true);
  ASSERT_TRUE(text.ok()) << text.error();
  // The count is 4 for three characters because the accented letter takes two bytes in UTF-8.
  EXPECT_EQ(f.stream->written, bytes({0x15, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,  //
                                      'N', 0xC3, 0xA9, '*', 1}));
}

TEST(IpcClient, IgnoreRequestsAreMadeAbsoluteAndReadNoReply) {
  Fixture f;
  // Queued before the ignore requests on purpose: if one of them read a reply, it would use this
  // up and the get_env at the end would fail.
  f.stream->add_read(REPLY_ABC);
  ASSERT_TRUE(f.client->ignore_input("out\\a.txt").ok());
  ASSERT_TRUE(f.client->ignore_output("D:\\b").ok());
  EXPECT_EQ(f.cwd_queries, 1);  // the absolute path needs no current directory
  EXPECT_EQ(f.stream->read_calls, 0);
  const std::u16string in = u"C:\\work\\pkg\\out\\a.txt";
  wire::Request expected_in;
  expected_in.kind = wire::RequestKind::IgnoreInput;
  expected_in.text16 = in;
  wire::Request expected_out;
  expected_out.kind = wire::RequestKind::IgnoreOutput;
  expected_out.text16 = u"D:\\b";
  EXPECT_EQ(f.stream->written, concat({framed(wire::encode_request(expected_in).value()),
                                       framed(wire::encode_request(expected_out).value())}));
  // The next reply on the pipe belongs to the next environment query.
  auto value = f.client->get_env("PATH", true);
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), std::optional<std::u16string>(u"abc"));
}

TEST(IpcClient, IgnoreFailsWithTheCurrentDirectoryErrorAndSendsNothing) {
  Fixture f;
  // The uint32_t alternative makes the current-directory query fail with that OS code.
  f.cwd = std::uint32_t{3};
  auto r = f.client->ignore_input("rel");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), os_error_text(3));
  EXPECT_TRUE(f.stream->written.empty());
}

TEST(IpcClient, NonAsciiNamesTravelAsUtf16le) {
  Fixture f;
  f.stream->add_read(REPLY_ABSENT);
  ASSERT_TRUE(f.client->get_env("\xC3\xA9\xF0\x9F\x98\x80", false).ok());
  // The first character is one unit, E9. The second lies above U+FFFF and becomes the surrogate
  // pair D83D DE00, so the name takes 6 bytes on top of 13 for tag, count and flag.
  EXPECT_EQ(f.stream->written, bytes({13 + 6, 0, 0, 0, 2, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0,  //
                                      0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0}));
}

TEST(IpcClient, ReplyBufferKeepsItsCapacity) {
  Fixture f;
  std::vector<std::pair<std::u16string, std::u16string>> many;
  // Growing names keep the keys distinct, from "N" alone to "N" with 99 letters after it.
  for (int i = 0; i < 100; ++i) many.emplace_back(u"N" + std::u16string(i, u'x'), std::u16string(50, u'v'));
  const Bytes big = framed(wire::encode_get_envs_reply(many));
  f.stream->add_read(big);
  ASSERT_TRUE(f.client->get_envs({EnvsQuery::Kind::Text, "*"}, true).ok());
  const std::size_t grown = f.client->reply_buffer_capacity();
  // Less 4 because the length prefix is not expected in the reply buffer.
  EXPECT_GE(grown, big.size() - 4);
  f.stream->add_read(REPLY_ABSENT);
  ASSERT_TRUE(f.client->get_env("X", true).ok());
  // Equality, not just a lower bound: a five-byte exchange must leave the buffer's capacity as it
  // was.
  EXPECT_EQ(f.client->reply_buffer_capacity(), grown);
}

// A stream that re-enters the client from inside a write: the in-use mark
// must stop the process rather than let two exchanges interleave.
class ReentrantStream : public ByteStream {
 public:
  // Set after construction, since the client needs its stream first.
  IpcClient* client = nullptr;
  IoResult write_some(const std::uint8_t*, std::size_t size) override {
    (void)client->get_env("INNER", true);
    return IoResult::done(size);
  }
  IoResult read_some(std::uint8_t*, std::size_t) override { return IoResult::done(0); }
};

TEST(IpcClientDeathTest, ReenteringAClientStopsTheProcess) {
  // This style starts the test program anew for the child process instead of running the statement
  // straight after a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto stream = std::make_unique<ReentrantStream>();
        ReentrantStream* raw = stream.get();
        IpcClient client(std::move(stream), [] { return lum_path::CurrentDirectoryResult(u"C:\\"); });
        raw->client = &client;
        (void)client.get_env("OUTER", true);
      },
      "already in use");
}

}  // namespace
