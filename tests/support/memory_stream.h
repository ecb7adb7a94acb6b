#pragma once
// An in-memory ByteStream for tests: what the client writes is collected;
// what it reads comes from a script of chunks and outcomes, so that short
// transfers, end of data and errors arrive exactly where a test wants them.

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lum_client/stream.h"

namespace quarn::test_support {

using lum_client::ByteStream;
using lum_client::IoResult;
using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes framed(const Bytes& body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  return concat({bytes({int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF), int(n >> 24)}), body});
}

class MemoryStream : public ByteStream {
 public:
  struct Step {
    Bytes data;         // delivered (read) when outcome is Ok
    IoResult outcome;   // Ok: deliver data (up to the request); else this outcome
  };

  // Reads: each read takes the next step (a chunk larger than the request is
  // split); once the script is over, reads report 0 bytes (end of data).
  void add_read(Bytes chunk) { reads_.push_back({std::move(chunk), IoResult::done(0)}); }
  void add_read_outcome(IoResult outcome) { reads_.push_back({{}, outcome}); }
  // Writes: each write accepts at most the next limit (none left: all of it),
  // or reports the next scripted outcome.
  void add_write_limit(std::size_t n) { writes_.push_back({n, IoResult::done(0), false}); }
  void add_write_outcome(IoResult outcome) { writes_.push_back({0, outcome, true}); }

  IoResult write_some(const std::uint8_t* data, std::size_t size) override {
    ++write_calls;
    std::size_t n = size;
    if (!writes_.empty()) {
      const WriteStep step = writes_.front();
      writes_.pop_front();
      if (step.scripted) return step.outcome;
      n = std::min(n, step.limit);
    }
    written.insert(written.end(), data, data + n);
    return IoResult::done(n);
  }

  IoResult read_some(std::uint8_t* data, std::size_t size) override {
    ++read_calls;
    if (reads_.empty()) return IoResult::done(0);
    Step& step = reads_.front();
    if (step.outcome.status != IoResult::Status::Ok) {
      const IoResult r = step.outcome;
      reads_.pop_front();
      return r;
    }
    const std::size_t n = std::min(size, step.data.size());
    if (n > 0) std::memcpy(data, step.data.data(), n);
    step.data.erase(step.data.begin(), step.data.begin() + static_cast<std::ptrdiff_t>(n));
    if (step.data.empty()) reads_.pop_front();
    return IoResult::done(n);
  }

  Bytes written;
  int write_calls = 0;
  int read_calls = 0;

 private:
  struct WriteStep {
    std::size_t limit;
    IoResult outcome;
    bool scripted;
  };
  std::deque<Step> reads_;
  std::deque<WriteStep> writes_;
};

}  // namespace quarn::test_support
