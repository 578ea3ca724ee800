#pragma once
// A loopback HTTP server that answers each request target (path and query) with the reply a test put
// there, and every other target with what `otherwise` gives (404 by default); every request is
// recorded. Safe to change replies while requests are in flight.
//
//   test_support::PathReplyServer server;
//   server.answer("/repos/o/r/issues/7", {.body = R"({"id":1})"});
//   http::Request r{.url = server.url() + "/repos/o/r/issues/7"};
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "test-support/loopback_http.hpp"

namespace test_support {

class PathReplyServer {
 public:
  using Fallback = std::function<FakeReply(const RecordedRequest&)>;

  explicit PathReplyServer(Fallback otherwise = [](const RecordedRequest&) { return FakeReply{.status = 404}; })
      : otherwise_(std::move(otherwise)), server_({}, [this](const RecordedRequest& request) {
          {
            std::lock_guard lock(mutex_);
            auto found = replies_.find(request.target);
            if (found != replies_.end()) return found->second;
          }
          return otherwise_(request);
        }) {}

  void answer(const std::string& target, FakeReply reply) {
    std::lock_guard lock(mutex_);
    replies_[target] = std::move(reply);
  }
  std::string url() const { return server_.url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  std::mutex mutex_;
  std::map<std::string, FakeReply> replies_;
  Fallback otherwise_;
  LoopbackHttpServer server_;
};

}  // namespace test_support
