/*
 * Pins the pipe format byte by byte, in both directions. Requests are built as structs, encoded to
 * a body and, where whole messages are compared, passed through framed, which puts a 4-byte
 * little-endian body length in front. The decoders are given the body without that length.
 * Hand-written bodies then drive the decoders through table suites in which each failing row must
 * yield its exact error text, so rewording an error or changing the order of reads breaks a row
 * here.
 */
#include "lum_client/wire.h"

#include <gtest/gtest.h>

#include "support/memory_stream.h"

namespace {

using namespace lum_client;
using namespace quarn::test_support;
using wire::Request;
using wire::RequestKind;

// Lowest byte first: 10 becomes 0A followed by seven zero bytes. The tables use it for the 8-byte
// counts, including values far larger than the body behind them.
Bytes u64le(std::uint64_t v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// Returns the body alone, so a test that compares what goes over the pipe still has to wrap the
// result in framed.
Bytes encoded(const Request& r) {
  auto body = wire::encode_request(r);
  EXPECT_TRUE(body.ok());
  return body.value();
}

// Leaves text8 and query_kind at their defaults; the round-trip test relies on this when it
// compares fields that a GetEnv body does not carry.
Request get_env(std::u16string name, bool tracked) {
  Request r;
  r.kind = RequestKind::GetEnv;
  r.text16 = std::move(name);
  r.tracked = tracked;
  return r;
}

// The 25 bytes are 4 of length, 4 of tag (2), 8 of count, 8 of name and 1 of flag. The count is in
// bytes, not units, so the four letters of PATH give 8.
TEST(Wire, GetEnvForPathTrackedIs25BytesOnThePipe) {
  const Bytes body = encoded(get_env(u"PATH", true));
  EXPECT_EQ(framed(body), bytes({0x15, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0,  //
                                 0x50, 0, 0x41, 0, 0x54, 0, 0x48, 0, 1}));
  // The predicted size leaves out the length prefix: 4 + 8 + 8 + 1 = 21, the same 0x15 that the
  // frame starts with.
  EXPECT_EQ(wire::request_body_size(get_env(u"PATH", true)), 21u);
}

// An empty name still writes its 8-byte count, here zero, so the body is 4 + 8 + 0 + 1 = 13 bytes.
TEST(Wire, GetEnvForAnEmptyNameIs17BytesOnThePipe) {
  EXPECT_EQ(framed(encoded(get_env(u"", false))), bytes({13, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A GetEnvs body has a second 4-byte number after the tag, the query kind (1 for Prefix), and its
// text is UTF-8 rather than UTF-16: 4 + 4 + 8 + 5 + 1 = 22, or 0x16.
TEST(Wire, GetEnvsForPrefixNodeUntrackedHasA22ByteBody) {
  Request r;
  r.kind = RequestKind::GetEnvs;
  r.query_kind = EnvsQuery::Kind::Prefix;
  r.text8 = "NODE_";
  r.tracked = false;
  EXPECT_EQ(framed(encoded(r)), bytes({0x16, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0,  //
                                       0x4E, 0x4F, 0x44, 0x45, 0x5F, 0}));
}

// Ignore requests end with the path and have no tracked flag. The four units make 8 bytes, with
// the accented letter as the single unit E9 00 where UTF-8 would need two bytes; the 12 is tag
// plus count.
TEST(Wire, IgnoreRequestsCarryThePathAsUtf16le) {
  Request r;
  r.kind = RequestKind::IgnoreOutput;
  r.text16 = u"C:\\\x00E9";
  EXPECT_EQ(encoded(r), bytes({1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 'C', 0, ':', 0, '\\', 0, 0xE9, 0}));
  EXPECT_EQ(wire::request_body_size(r), 12u + 8u);
}

// A reply starts with a presence byte. Value abc takes 1 + 8 + 6 = 15 bytes (0x0F), while an
// absent variable is the single byte 0 with no count after it.
TEST(Wire, RepliesForAbcAndAbsent) {
  EXPECT_EQ(framed(wire::encode_get_env_reply(u"abc")),
            bytes({0x0F, 0, 0, 0, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}));
  EXPECT_EQ(framed(wire::encode_get_env_reply(std::nullopt)), bytes({1, 0, 0, 0, 0}));

  const Bytes abc = bytes({1, 6, 0, 0, 0, 0, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0});
  auto value = wire::decode_get_env_reply(abc.data(), abc.size());
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), std::optional<std::u16string>(u"abc"));
}

// Covers the five request kinds except IgnoreOutput, with texts that a lossy conversion would
// damage: an empty name, non-ASCII UTF-8 and a path ending in an unpaired surrogate (0xD800). All
// five fields are compared for each request, so the decoder must also leave fields that a kind
// does not carry at their defaults.
TEST(Wire, RequestsComeBackAsSentOnTheRunnerSide) {
  Request envs;
  envs.kind = RequestKind::GetEnvs;
  envs.query_kind = EnvsQuery::Kind::Text;
  envs.text8 = "NODE_*\xC3\xA9";
  envs.tracked = true;
  Request ignore;
  ignore.kind = RequestKind::IgnoreInput;
  ignore.text16 = u"\\\\?\\C:\\x\xD800";
  Request reserved;
  reserved.kind = RequestKind::Reserved;
  for (const Request& r : {get_env(u"Path", true), get_env(u"", false), envs, ignore, reserved}) {
    const Bytes body = encoded(r);
    auto back = wire::decode_request(body.data(), body.size());
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value().kind, r.kind);
    EXPECT_EQ(back.value().text16, r.text16);
    EXPECT_EQ(back.value().text8, r.text8);
    EXPECT_EQ(back.value().query_kind, r.query_kind);
    EXPECT_EQ(back.value().tracked, r.tracked);
  }
}

// One row for either reply suite. The body has no length prefix, and what appears only in failure
// output to identify the row.
struct DecodeCase {
  const char* what;
  Bytes body;
  const char* error;  // nullptr: decodes
};

// Both reply decoders answer a case the same way: the value, or exactly the error text.
template <class Decode>
void expect_decodes(const DecodeCase& c, Decode decode) {
  auto r = decode(c.body.data(), c.body.size());
  // The assertion leaves this function when decoding unexpectedly succeeds, so error() is read
  // only from a failed result.
  if (c.error) {
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  } else {
    // Success rows check only that decoding worked; decoded contents are compared in the separate
    // Wire tests.
    EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error());
  }
}

class GetEnvReply : public testing::TestWithParam<DecodeCase> {};

TEST_P(GetEnvReply, Decodes) { expect_decodes(GetParam(), wire::decode_get_env_reply); }

// Rows follow the order of reads: presence byte, 8-byte count, value bytes, then the check that
// nothing is left. A short read reports the size it asked for, not what was missing, so 10
// announced with 6 there says 10. The all-ones count must come back as 18446744073709551615, which
// shows that it is compared with the remaining bytes without wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Table, GetEnvReply,
    testing::Values(DecodeCase{"absent", bytes({0}), nullptr},
                    DecodeCase{"empty value", concat({bytes({1}), u64le(0)}), nullptr},
                    DecodeCase{"empty body", {}, "Attempting to read 1 bytes"},
                    DecodeCase{"presence 2", bytes({2}), "Invalid tag encoding: 2"},
                    DecodeCase{"presence 255", bytes({255}), "Invalid tag encoding: 255"},
                    DecodeCase{"absent then more", bytes({0, 0}), "Trailing bytes remain after deserialization"},
                    DecodeCase{"count short", bytes({1, 6, 0, 0, 0, 0, 0, 0}), "Attempting to read 8 bytes"},
                    DecodeCase{"present, nothing after", bytes({1}), "Attempting to read 8 bytes"},
                    DecodeCase{"10 announced, 6 there", concat({bytes({1}), u64le(10), bytes({1, 2, 3, 4, 5, 6})}),
                               "Attempting to read 10 bytes"},
                    DecodeCase{"huge count", concat({bytes({1}), u64le(~0ull)}),
                               "Attempting to read 18446744073709551615 bytes"},
                    DecodeCase{"value then more", concat({bytes({1}), u64le(2), bytes({0x41, 0, 7})}),
                               "Trailing bytes remain after deserialization"}));

TEST(Wire, GetEnvReplyValuesKeepOddBytesAndEmptyValues) {
  // An odd byte count is accepted: 41 00 forms the first unit, and the leftover 42 becomes the low
  // byte of a second unit, 0x0042.
  const Bytes odd = concat({bytes({1}), u64le(3), bytes({0x41, 0x00, 0x42})});
  auto r = wire::decode_get_env_reply(odd.data(), odd.size());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), std::optional<std::u16string>(std::u16string{0x0041, 0x0042}));

  // Present but empty must stay distinct from absent, hence the has_value check before the
  // emptiness check.
  const Bytes empty = concat({bytes({1}), u64le(0)});
  auto e = wire::decode_get_env_reply(empty.data(), empty.size());
  ASSERT_TRUE(e.ok());
  ASSERT_TRUE(e.value().has_value());
  EXPECT_TRUE(e.value()->empty());

  // 00 D8 is the lone surrogate 0xD800; the decoder hands it on unchanged instead of refusing or
  // replacing it.
  const Bytes surrogate = concat({bytes({1}), u64le(2), bytes({0x00, 0xD8})});
  EXPECT_EQ(*wire::decode_get_env_reply(surrogate.data(), surrogate.size()).value(), std::u16string(1, 0xD800));
}

class GetEnvsReply : public testing::TestWithParam<DecodeCase> {};

TEST_P(GetEnvsReply, Decodes) { expect_decodes(GetParam(), wire::decode_get_envs_reply); }

// The announced entry count is checked against the limit before any entry is read, at 32 bytes per
// entry: 131072 * 32 is exactly 4194304 and passes, then fails on the missing first name count,
// while 131073 needs 4194336. For 2^59 the product would be 2^64, so the reported need stays at
// the largest 64-bit value instead of wrapping to 0. Each entry is a name and then a value, both
// with their own byte count; in the last row the two zero counts make one empty entry and the
// second is missing.
INSTANTIATE_TEST_SUITE_P(
    Table, GetEnvsReply,
    testing::Values(
        DecodeCase{"empty body", {}, "Attempting to read 8 bytes"},
        DecodeCase{"count cut", bytes({0, 0, 0}), "Attempting to read 8 bytes"},
        DecodeCase{"no entries", u64le(0), nullptr},
        DecodeCase{"131072 passes the limit", u64le(131072), "Attempting to read 8 bytes"},
        DecodeCase{"131073", u64le(131073),
                   "Encoded sequence length exceeded preallocation limit of 4194304 bytes (needed 4194336 bytes)"},
        DecodeCase{"2^59 - 1", u64le((1ull << 59) - 1),
                   "Encoded sequence length exceeded preallocation limit of 4194304 bytes (needed "
                   "18446744073709551584 bytes)"},
        DecodeCase{"2^59", u64le(1ull << 59),
                   "Encoded sequence length exceeded preallocation limit of 4194304 bytes (needed "
                   "18446744073709551615 bytes)"},
        DecodeCase{"name count cut", concat({u64le(1), bytes({2, 0})}), "Attempting to read 8 bytes"},
        DecodeCase{"name longer than body", concat({u64le(1), u64le(4), bytes({0x41, 0})}),
                   "Attempting to read 4 bytes"},
        DecodeCase{"value count missing", concat({u64le(1), u64le(2), bytes({0x41, 0})}),
                   "Attempting to read 8 bytes"},
        DecodeCase{"value longer than body", concat({u64le(1), u64le(0), u64le(9), bytes({1})}),
                   "Attempting to read 9 bytes"},
        DecodeCase{"one entry", concat({u64le(1), u64le(2), bytes({0x41, 0}), u64le(0)}), nullptr},
        DecodeCase{"trailing", concat({u64le(0), bytes({0})}), "Trailing bytes remain after deserialization"},
        DecodeCase{"fewer entries than announced", concat({u64le(2), u64le(0), u64le(0)}),
                   "Attempting to read 8 bytes"}));

// Three entries go in and two come out, because the second A replaces the first; B carries a lone
// low surrogate that must survive both encoding and decoding.
TEST(Wire, GetEnvsReplyLaterEntryWinsAndUnitsPassUnchanged) {
  const Bytes body = wire::encode_get_envs_reply({{u"A", u"1"}, {u"B", u"\xDC00"}, {u"A", u"2"}});
  auto r = wire::decode_get_envs_reply(body.data(), body.size());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().size(), 2u);
  EXPECT_EQ(r.value().at(u"A"), u"2");
  EXPECT_EQ(r.value().at(u"B"), std::u16string(1, 0xDC00));
}

// Every row is a refusal, so unlike in DecodeCase the error here is never null.
struct RequestCase {
  const char* what;
  Bytes body;
  const char* error;
};

class MalformedRequest : public testing::TestWithParam<RequestCase> {};

TEST_P(MalformedRequest, IsRefused) {
  const RequestCase& c = GetParam();
  auto r = wire::decode_request(c.body.data(), c.body.size());
  ASSERT_FALSE(r.ok()) << c.what;
  EXPECT_EQ(r.error(), c.error) << c.what;
}

// Fields are read as tag, query kind for GetEnvs, count, text, flag, and then the end of the body.
// The flag must be 0 or 1 and the query kind below 2, even when the rest of the body is well
// formed. Tag 4 is a known request without fields, so its fifth byte counts as trailing, whereas
// tag 5 is refused outright.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedRequest,
    testing::Values(
        RequestCase{"empty", {}, "Attempting to read 4 bytes"},
        RequestCase{"tag 5", bytes({5, 0, 0, 0}), "Invalid request tag: 5"},
        RequestCase{"GetEnv without flag", concat({bytes({2, 0, 0, 0}), u64le(0)}), "Attempting to read 1 bytes"},
        RequestCase{"GetEnv flag 2", concat({bytes({2, 0, 0, 0}), u64le(0), bytes({2})}), "Invalid bool encoding: 2"},
        RequestCase{"GetEnvs kind 2", concat({bytes({3, 0, 0, 0, 2, 0, 0, 0}), u64le(0), bytes({0})}),
                    "Invalid query kind: 2"},
        RequestCase{"IgnoreInput name cut", concat({bytes({0, 0, 0, 0}), u64le(4), bytes({0x41})}),
                    "Attempting to read 4 bytes"},
        RequestCase{"IgnoreOutput trailing", concat({bytes({1, 0, 0, 0}), u64le(0), bytes({0})}),
                    "Trailing bytes remain after deserialization"},
        RequestCase{"reserved with fields", bytes({4, 0, 0, 0, 0}), "Trailing bytes remain after deserialization"}));

}  // namespace
