#include "runner_session.h"

#include <algorithm>
#include <exception>
#include <new>

#include "lum_client/os_error.h"
#include "lum_ipc_str/utf.h"
#include "quarn_runner/listing.h"

namespace quarn::runner {

using lum_client::ByteStream;
using lum_client::Error;
using lum_client::IoResult;
using lum_client::Result;
using lum_client::wire::Request;
using lum_client::wire::RequestKind;
namespace wire = lum_client::wire;

namespace {

bool is_clean_end(const IoResult& r) {
  // The client closing between requests: that is how every connection ends.
  return r.status == IoResult::Status::EndOfFile ||
         (r.status == IoResult::Status::Ok && r.count == 0) ||
         (r.status == IoResult::Status::OsError && (r.os_error == 109 || r.os_error == 232));
}

// At most the map's cap is sent; the rest of a larger selection is dropped
// in name order, so that what a client sees does not depend on the order
// the environment came in.
std::vector<std::pair<std::u16string, std::u16string>> capped(std::vector<EnvPair> pairs) {
  if (pairs.size() > wire::MAX_MAP_ENTRIES) {
    std::sort(pairs.begin(), pairs.end());
    pairs.resize(wire::MAX_MAP_ENTRIES);
  }
  return pairs;
}

}  // namespace

void RunnerRequests::refused(std::uint64_t connection, std::uint32_t pid, std::string_view reason) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (log_line_) log_line_(refused_log_line(connection, pid, reason));
    if (refusal_observer_) refusal_observer_(connection, pid, reason);
  } catch (...) {
    // Out of memory for the log line: the refusal itself has been said.
  }
}

RunnerRequests::RunnerRequests(TaskEnv env, std::function<void(std::string_view)> log_line)
    : env_(std::move(env)), log_line_(std::move(log_line)) {}

std::optional<std::vector<std::uint8_t>> RunnerRequests::answer(const Request& r, const std::uint8_t* body,
                                                                std::size_t size, std::uint64_t connection) {
  using EnvKind = quarn::runner::manifest::EnvRequest::Kind;
  std::optional<std::vector<std::uint8_t>> reply;
  std::optional<quarn::runner::manifest::EnvRequest> asked;
  switch (r.kind) {
    case RequestKind::GetEnv:
      reply = wire::encode_get_env_reply(env_.get(r.text16));
      asked = quarn::runner::manifest::EnvRequest{EnvKind::Name, r.text16, r.tracked, {}};
      break;
    case RequestKind::GetEnvs: {
      const std::u16string query = lum_ipc_str::utf8_to_utf16_lossy(r.text8);
      const bool text = r.query_kind == lum_client::EnvsQuery::Kind::Text;
      const auto selected = capped(text ? env_.select_matching(query) : env_.select_prefix(query));
      reply = wire::encode_get_envs_reply(selected);
      asked = quarn::runner::manifest::EnvRequest{text ? EnvKind::Text : EnvKind::Prefix, query, r.tracked, {}};
      for (const auto& [name, value] : selected) asked->names.push_back(name);
      break;
    }
    default: break;
  }
  {  // the declarations and the log, under the lock; the observer after it
    std::lock_guard lock(mutex_);
    if (r.kind == RequestKind::IgnoreInput || r.kind == RequestKind::IgnoreOutput) {
      // Kept in the order they came, each once; the set makes that a lookup,
      // not a scan of every path declared so far (a build may declare tens of
      // thousands, and the scan ran under the lock every connection waits on).
      const bool input = r.kind == RequestKind::IgnoreInput;
      auto& list = input ? ignored_inputs_ : ignored_outputs_;
      if ((input ? ignored_input_set_ : ignored_output_set_).insert(r.text16).second) list.push_back(r.text16);
    }
    if (asked) {
      // A repeat of a request already kept (same kind, text and tracking)
      // adds nothing to the manifest: the environment does not change during
      // the task. Kept once, so that a tool asking for NODE_ENV in every
      // module does not grow this list, nor the manifest's work, with each ask.
      std::u16string key(1, char16_t(u'0' + static_cast<int>(asked->kind)));
      key += asked->tracked ? u'1' : u'0';
      key += asked->text;
      if (env_request_keys_.insert(std::move(key)).second) env_requests_.push_back(std::move(*asked));
    }
    if (log_line_) log_line_(request_log_line(r, body, size, connection));
  }
  if (observer_) observer_(r, connection);
  return reply;
}

Result<bool> RequestReader::next(ByteStream& stream) {
  std::uint8_t prefix[wire::LENGTH_PREFIX_SIZE];
  // The first bytes of a request tell a clean close from a cut one.
  const IoResult first = stream.read_some(prefix, sizeof prefix);
  if (is_clean_end(first)) return false;
  if (first.status == IoResult::Status::OsError) return Error{lum_client::os_error_text(first.os_error)};
  if (first.count < sizeof prefix) {
    if (auto rest = lum_client::read_exact(stream, prefix + first.count, sizeof prefix - first.count); !rest)
      return Error{"request cut short: " + rest.error()};
  }
  const std::size_t length = wire::get_length_prefix(prefix);
  body_.clear();
  while (body_.size() < length) {
    const std::size_t at = body_.size();
    const std::size_t step = std::min(GROWTH_STEP, length - at);
    body_.resize(at + step);
    if (auto read = lum_client::read_exact(stream, body_.data() + at, step); !read)
      return Error{"request cut short: " + read.error()};
  }
  return true;
}

Result<void> RunnerRequests::serve(ByteStream& stream, std::uint64_t connection) noexcept {
  RequestReader reader;
  return serve(stream, connection, reader);
}

Result<void> RunnerRequests::serve(ByteStream& stream, std::uint64_t connection, RequestReader& reader) noexcept {
  try {
    for (;;) {
      auto next = reader.next(stream);
      if (!next) return Error{next.error()};
      if (!next.value()) return {};
      const std::vector<std::uint8_t>& body = reader.body();
      auto request = wire::decode_request(body.data(), body.size());
      if (!request) {
        if (log_line_) {
          std::lock_guard lock(mutex_);
          log_line_(malformed_log_line(request.error(), body.data(), body.size(), connection));
        }
        return Error{"malformed request: " + request.error()};
      }
      const auto reply = answer(request.value(), body.data(), body.size(), connection);
      if (reply) {
        // Prefix and body in one write: one transfer per reply on the pipe.
        std::vector<std::uint8_t> framed(wire::LENGTH_PREFIX_SIZE + reply->size());
        wire::put_length_prefix(static_cast<std::uint32_t>(reply->size()), framed.data());
        std::copy(reply->begin(), reply->end(), framed.begin() + wire::LENGTH_PREFIX_SIZE);
        if (auto w = lum_client::write_all(stream, framed.data(), framed.size()); !w) return w;
      }
    }
  } catch (const std::bad_alloc&) {
    // Short enough to need no allocation of its own (the string's inline room).
    return Error{"out of memory"};
  } catch (const std::exception& e) {
    return Error{std::string("failed while serving a request: ") + e.what()};
  } catch (...) {
    return Error{"failed while serving a request"};
  }
}

std::vector<std::u16string> RunnerRequests::ignored_inputs() const {
  std::lock_guard lock(mutex_);
  return ignored_inputs_;
}

std::vector<std::u16string> RunnerRequests::ignored_outputs() const {
  std::lock_guard lock(mutex_);
  return ignored_outputs_;
}

quarn::runner::manifest::Declarations RunnerRequests::declarations() const {
  std::lock_guard lock(mutex_);
  return {ignored_inputs_, ignored_outputs_, env_requests_};
}

}  // namespace quarn::runner
