#pragma once
// A loopback stand-in of the team backend and of the object store behind its presigned addresses,
// for the uploader's and the plugin's tests. Every endpoint answers as the team backend does by default
// (the Bearer token "tok-1" required except on "/enroll" and "/time"); a test replaces an answer with
// `answer(path, reply)` or `handle(path, handler)`. The object store takes a PUT only with the
// presigned headers and a body whose MD5 matches their Content-MD5.
#include <test-support/loopback_http.hpp>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace brevanto_upload::testing {

inline std::string md5_base64(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string text(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest, static_cast<int>(size));
  return text;
}

struct StoredObject {
  std::string target;
  std::string body;
  std::string content_md5;
};

class FakeTeam {
 public:
  using Request = test_support::RecordedRequest;
  using Reply = test_support::FakeReply;
  using Handler = std::function<Reply(const Request&)>;

  FakeTeam()
      : store_({}, [this](const Request& r) { return store(r); }),
        team_({}, [this](const Request& r) { return route(r); }) {}

  std::string url(std::string_view path = "") const { return team_.url(path); }
  std::string store_url(std::string_view path = "") const { return store_.url(path); }

  void answer(const std::string& path, Reply reply) {
    handle(path, [reply](const Request&) { return reply; });
  }
  void handle(const std::string& path, Handler handler) {
    std::lock_guard hold(mutex_);
    overrides_[path] = std::move(handler);
  }
  void clear(const std::string& path) {
    std::lock_guard hold(mutex_);
    overrides_.erase(path);
  }
  // The requests to one path (all when empty), in arrival order.
  std::vector<Request> requests(const std::string& path = "") const {
    std::vector<Request> out;
    for (auto& r : team_.requests())
      if (path.empty() || r.target == path) out.push_back(r);
    return out;
  }
  std::vector<StoredObject> objects() const {
    std::lock_guard hold(mutex_);
    return objects_;
  }
  std::vector<Request> store_requests() const { return store_.requests(); }

  // What "/invites/pending" lists.
  void set_pending(nlohmann::json reply) {
    std::lock_guard hold(mutex_);
    pending_ = std::move(reply);
  }

 private:
  static Reply json(const nlohmann::json& body, unsigned status = 200) { return {.status = status, .body = body.dump()}; }

  Reply route(const Request& r) {
    Handler handler;
    {
      std::lock_guard hold(mutex_);
      if (auto found = overrides_.find(r.target); found != overrides_.end()) handler = found->second;
    }
    if (handler) return handler(r);
    if (r.target != "/enroll" && r.target != "/time" && r.header("authorization") != "Bearer tok-1")
      return {.status = 401};
    const auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (r.target == "/enroll") {
      if (body.value("invite_code", "") != "INVITE-1") return {.status = 404, .body = "no such code"};
      return json({{"org_id", "org-1"}, {"org_name", "Team One"}, {"user_id", "user-1"}, {"device_token", "tok-1"}});
    }
    if (r.target == "/time") return json({{"t2", 1000.5}, {"t3", 1001}});
    if (r.target == "/presign") {
      const std::string object = "/bucket/" + body.value("session_id", "") + "/" + body.value("file", "");
      return json({{"url", store_.url(object)},
                   {"headers", {{"Content-MD5", body.value("content_md5", "")}, {"Content-Type", "application/octet-stream"}}}});
    }
    if (r.target == "/heartbeat") return {.status = 204};
    if (r.target == "/invites/pending") {
      std::lock_guard hold(mutex_);
      return json(pending_);
    }
    if (r.target == "/recordings/linked" || r.target == "/invites/cancel" || r.target == "/terms/accept")
      return {.status = 204};
    if (r.target == "/invites/respond") return json({{"meeting_id", "meeting-confirmed"}});
    if (r.target == "/invites/create") return json({{"meeting_id", body.value("meeting_id", "meeting-new")}});
    if (r.target == "/invites/status")
      return json({{"invites", {{{"invitee_user_id", "user-2"}, {"invitee_name", "Bo"}, {"status", "pending"}}}}});
    if (r.target == "/team-config")
      return json({{"stt", {{"provider", "p"}, {"model", "m"}, {"api_key", "k"}, {"version", "1"}}}});
    if (r.target == "/recordings/link") return json({{"meeting_id", "meeting-linked"}, {"host_user_id", "user-2"}});
    if (r.target == "/recordings/finish") return json({{"overlaps", nlohmann::json::array()}});
    if (r.target == "/members")
      return json({{"members", {{{"user_id", "user-2"}, {"user_name", "Bo"}, {"device_name", "laptop"}}}}});
    return {.status = 404};
  }

  Reply store(const Request& r) {
    const auto md5 = r.header("content-md5");
    if (r.method != "PUT" || !md5 || *md5 != md5_base64(r.body) ||
        r.header("content-type") != "application/octet-stream" || r.header("authorization"))
      return {.status = 400, .body = "refused"};
    std::lock_guard hold(mutex_);
    objects_.push_back({r.target, r.body, *md5});
    return {.status = 200};
  }

  mutable std::mutex mutex_;
  std::map<std::string, Handler> overrides_;
  std::vector<StoredObject> objects_;
  nlohmann::json pending_ = {{"invites", nlohmann::json::array()}};
  test_support::LoopbackHttpServer store_;
  test_support::LoopbackHttpServer team_;
};

}  // namespace brevanto_upload::testing
