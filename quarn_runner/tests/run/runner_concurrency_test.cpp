// Several clients served at once by one RunnerRequests, each over its own
// in-memory duplex pipe with the server end on a thread of its own, as the
// Windows server runs them (this test also runs under TSan).
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "lum_client/ipc_client.h"
#include "run/runner_session.h"

namespace {

using namespace lum_client;

// One direction of a pipe: bytes in order; a read blocks until there are some
// or the writing end has closed (then it reads 0 bytes).
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::uint8_t> bytes;
  bool closed = false;
};

class End final : public ByteStream {
 public:
  End(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out) : in_(std::move(in)), out_(std::move(out)) {}
  ~End() override {
    std::lock_guard lock(out_->m);
    out_->closed = true;
    out_->cv.notify_all();
  }
  IoResult write_some(const std::uint8_t* data, std::size_t size) override {
    std::lock_guard lock(out_->m);
    // Never more than 3 bytes at a time: every read on the other side is short.
    const std::size_t n = std::min<std::size_t>(size, 3);
    out_->bytes.insert(out_->bytes.end(), data, data + n);
    out_->cv.notify_all();
    return IoResult::done(n);
  }
  IoResult read_some(std::uint8_t* data, std::size_t size) override {
    std::unique_lock lock(in_->m);
    in_->cv.wait(lock, [&] { return !in_->bytes.empty() || in_->closed; });
    std::size_t n = 0;
    while (n < size && !in_->bytes.empty()) {
      data[n++] = in_->bytes.front();
      in_->bytes.pop_front();
    }
    return IoResult::done(n);
  }

 private:
  std::shared_ptr<Channel> in_, out_;
};

TEST(RunnerConcurrency, ClientsServedAtOnceGetTheirOwnReplies) {
  quarn::runner::TaskEnv env;
  for (int i = 0; i < 8; ++i) {
    std::u16string name = u"VAR_";
    name += static_cast<char16_t>(u'0' + i);
    env.set(name, name + u"_value");
  }
  std::size_t lines = 0;
  quarn::runner::RunnerRequests requests(std::move(env), [&](std::string_view) { ++lines; });

  std::vector<std::thread> servers, clients;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  for (int i = 0; i < 8; ++i) {
    auto to_server = std::make_shared<Channel>(), to_client = std::make_shared<Channel>();
    auto server_end = std::make_shared<End>(to_server, to_client);
    servers.emplace_back([&requests, server_end, i]() mutable {
      (void)requests.serve(*server_end, static_cast<std::uint64_t>(i));
      server_end.reset();
    });
    clients.emplace_back([&, to_server, to_client, i] {
      IpcClient client(std::make_unique<End>(to_client, to_server),
                       [] { return lum_path::CurrentDirectoryResult(u"C:\\w"); });
      const std::string name = "var_" + std::to_string(i);
      for (int k = 0; k < 50; ++k) {
        auto value = client.get_env(name, k % 2 == 0);
        auto listed = client.get_envs({EnvsQuery::Kind::Prefix, "VAR_"}, false);
        auto ignored = client.ignore_output("out" + std::to_string(i));
        std::lock_guard lock(failures_mutex);
        if (!value || value.value() != std::optional<std::u16string>(u"VAR_" + std::u16string(1, u'0' + i) + u"_value"))
          failures.push_back(name + ": wrong value");
        if (!listed || listed.value().size() != 8) failures.push_back(name + ": wrong list");
        if (!ignored) failures.push_back(name + ": " + ignored.error());
      }
    });
  }
  for (auto& t : clients) t.join();
  for (auto& t : servers) t.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(lines, 8u * 50u * 3u);
  EXPECT_EQ(requests.ignored_outputs().size(), 8u);
}

}  // namespace
