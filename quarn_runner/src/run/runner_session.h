// The runner's side of one pipe connection, over any byte stream: requests
// taken by their length prefix, one reply for each environment query in
// request order, none for the ignore requests. Shared by every connection of
// a run (its state is guarded).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lum_client/stream.h"
#include "lum_client/wire.h"
#include "quarn_runner/manifest.h"
#include "runner_env.h"

namespace quarn::runner {

// Takes one connection's requests by their length prefix. The body grows as
// its bytes arrive, a bounded step at a time, so that a client must send N
// bytes to make the runner hold about N: a length prefix alone (up to 4 GiB
// announced) costs one step. The buffer is reused by the connection's next
// request and never shrunk.
class RequestReader {
 public:
  static constexpr std::size_t GROWTH_STEP = 64 * 1024;

  // true: the next request's body is in body(); false: the client closed the
  // connection between requests; an error: the request was cut short or the
  // stream failed.
  lum_client::Result<bool> next(lum_client::ByteStream& stream);

  const std::vector<std::uint8_t>& body() const { return body_; }
  std::size_t capacity() const { return body_.capacity(); }

 private:
  std::vector<std::uint8_t> body_;
};

class RunnerRequests {
 public:
  // `log_line` receives one JSON line (without the newline) per request;
  // empty: no log. It is called under the requests' lock.
  RunnerRequests(TaskEnv env, std::function<void(std::string_view)> log_line);

  // `observer` sees every decoded request before its reply is sent, outside
  // the requests' lock (an observer that blocks holds only its own
  // connection: the declarations stay readable), from any connection's
  // thread: it keeps its calls one at a time itself. Set before serving
  // begins.
  using Observer = std::function<void(const lum_client::wire::Request&, std::uint64_t connection)>;
  void observe(Observer observer) { observer_ = std::move(observer); }
  // `observer` sees every connection refused before any of its requests was
  // read (its process is not in the task), with the client's process id
  // (0: unknown) and why, under the requests' lock. Set before serving.
  using RefusalObserver = std::function<void(std::uint64_t connection, std::uint32_t pid, std::string_view reason)>;
  void observe_refusals(RefusalObserver observer) { refusal_observer_ = std::move(observer); }
  // Logs the refusal of a connection and tells the refusal observer.
  void refused(std::uint64_t connection, std::uint32_t pid, std::string_view reason) noexcept;

  // Serves one connection until the client closes it (success) or sends
  // something malformed or the pipe fails (the error text; the caller closes
  // the connection). Throws nothing: running out of memory, or any other
  // failure while serving, ends this connection only, with its reason.
  lum_client::Result<void> serve(lum_client::ByteStream& stream, std::uint64_t connection) noexcept;
  // The same, reading through `reader` (a test looks at what it holds).
  lum_client::Result<void> serve(lum_client::ByteStream& stream, std::uint64_t connection,
                                 RequestReader& reader) noexcept;

  // The reply body for one decoded request, or nothing for the kinds that
  // get no reply; records ignore requests and writes the log line.
  std::optional<std::vector<std::uint8_t>> answer(const lum_client::wire::Request& request,
                                                  const std::uint8_t* body, std::size_t size,
                                                  std::uint64_t connection);

  std::vector<std::u16string> ignored_inputs() const;
  std::vector<std::u16string> ignored_outputs() const;
  // What the task declared and asked for, for its manifest: the ignored
  // paths and every environment request in order (names, never values).
  quarn::runner::manifest::Declarations declarations() const;
  const TaskEnv& env() const { return env_; }

 private:
  const TaskEnv env_;
  std::function<void(std::string_view)> log_line_;
  Observer observer_;
  RefusalObserver refusal_observer_;
  mutable std::mutex mutex_;
  std::vector<std::u16string> ignored_inputs_;
  std::vector<std::u16string> ignored_outputs_;
  std::unordered_set<std::u16string> ignored_input_set_;
  std::unordered_set<std::u16string> ignored_output_set_;
  std::vector<quarn::runner::manifest::EnvRequest> env_requests_;
  std::unordered_set<std::u16string> env_request_keys_;  // kind, tracked, text of each kept
};

}  // namespace quarn::runner
