#include "analytics/client.hpp"

#include "analytics/privacy.hpp"

#include <async/once_cell.hpp>
#include <base/log.hpp>
#include <http/http.hpp>

#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>

#include <chrono>
#include <variant>

namespace analytics {

namespace {

constexpr std::string_view kTarget = "analytics";

std::string group_key_id(const std::string& safe_type, std::string_view key) {
  return anonymous_id("group-" + safe_type, key);
}

// The capture endpoint: https, or plain http to this machine.
bool is_allowed_endpoint(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  if (parsed->scheme() == "https") return parsed->has_authority() && !parsed->host().empty();
  if (parsed->scheme() != "http") return false;
  const auto host = parsed->host();
  return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

class HttpCaptureClient final : public CaptureClient {
 public:
  explicit HttpCaptureClient(AnalyticsClientConfig config) : config_(std::move(config)) {}

  async::Task<std::expected<void, std::string>> capture(ServiceEvent event) override {
    if (!is_allowed_endpoint(config_.capture_url))
      co_return std::unexpected(std::string("the capture endpoint is not an https address"));
    http::Request request{.method = http::Method::post, .url = config_.capture_url};
    request.headers.push_back({"content-type", "application/json"});
    request.headers.push_back({"authorization", "Bearer " + config_.api_key});
    request.body = capture_body(event).dump();
    request.limits.connect_timeout = std::chrono::seconds(10);
    request.limits.idle_timeout = std::chrono::seconds(10);
    request.limits.total_timeout = std::chrono::seconds(10);
    request.limits.max_response_bytes = 64 * 1024;
    request.ca_file = config_.ca_file;
    auto reply = co_await http::send(std::move(request));
    if (!reply) co_return std::unexpected(reply.error().to_string());
    if (reply->status >= 200 && reply->status < 300) co_return std::expected<void, std::string>{};
    const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(reply->status));
    std::string text = "status " + std::to_string(reply->status);
    if (!reason.empty()) text += " " + std::string(reason);
    co_return std::unexpected(std::move(text));
  }

 private:
  AnalyticsClientConfig config_;
};

}  // namespace

nlohmann::json capture_body(const ServiceEvent& event) {
  nlohmann::json properties(event.properties);
  if (!event.groups.empty()) properties["$process_person_profile"] = true;
  return nlohmann::json{{"event", event.event},
                        {"distinct_id", event.distinct_id},
                        {"properties", std::move(properties)},
                        {"groups", nlohmann::json(event.groups)}};
}

ServiceEvent usage_event(std::string_view fingerprint, const AnalyticsPayload& payload) {
  ServiceEvent event{.event = safe_event_name(payload.event),
                     .distinct_id = anonymous_id("device", fingerprint),
                     .properties = filter_properties(payload.props),
                     .groups = {}};
  if (payload.groups)
    for (const auto& [type, key] : *payload.groups) {
      auto safe_type = safe_event_name(type);
      event.groups[safe_type] = group_key_id(safe_type, key);
    }
  return event;
}

namespace {

void add_person_properties(ServiceEvent& event, const PropertiesPayload& payload) {
  if (auto set = filter_properties(payload.set); !set.empty()) event.properties["$set"] = nlohmann::json(set);
  if (auto once = filter_properties(payload.set_once); !once.empty())
    event.properties["$set_once"] = nlohmann::json(once);
}

}  // namespace

std::vector<ServiceEvent> identify_events(std::string_view user_id, std::string_view fingerprint,
                                          const PropertiesPayload& payload) {
  std::vector<ServiceEvent> events;
  ServiceEvent identify{.event = "$identify", .distinct_id = anonymous_id("user", user_id), .properties = {}, .groups = {}};
  identify.properties["$anon_distinct_id"] = anonymous_id("device", fingerprint);
  std::optional<ServiceEvent> group_identify;
  if (payload.group) {
    const auto type = safe_event_name(payload.group->type);
    const auto key = group_key_id(type, payload.group->key);
    identify.groups[type] = key;
    group_identify = ServiceEvent{.event = "$groupidentify", .distinct_id = identify.distinct_id, .properties = {}, .groups = {}};
    group_identify->properties["$group_type"] = type;
    group_identify->properties["$group_key"] = key;
    group_identify->properties["$group_set"] = nlohmann::json(filter_properties(payload.group->properties));
  }
  add_person_properties(identify, payload);
  events.push_back(std::move(identify));
  if (group_identify) events.push_back(std::move(*group_identify));
  return events;
}

ServiceEvent set_properties_event(std::string_view fingerprint, const PropertiesPayload& payload) {
  ServiceEvent event{.event = "$set", .distinct_id = anonymous_id("device", fingerprint), .properties = {}, .groups = {}};
  add_person_properties(event, payload);
  return event;
}

std::shared_ptr<CaptureClient> make_http_capture_client(AnalyticsClientConfig config) {
  return std::make_shared<HttpCaptureClient>(std::move(config));
}

struct AnalyticsClient::State {
  AnalyticsClientConfig config;
  CaptureClientFactory factory;
  async::OnceCell<std::shared_ptr<CaptureClient>> service_client;
};

AnalyticsClient AnalyticsClient::create(std::optional<AnalyticsClientConfig> config, CaptureClientFactory factory) {
  AnalyticsClient client;
  if (!config) return client;
  client.state_ = std::make_shared<State>();
  client.state_->config = std::move(*config);
  client.state_->factory = factory ? std::move(factory) : [](const AnalyticsClientConfig& c) {
    return make_http_capture_client(c);
  };
  return client;
}

async::Task<std::expected<void, std::string>> AnalyticsClient::capture(ServiceEvent event) const {
  auto state = state_;  // the state lives as long as a capture uses it
  auto built = co_await state->service_client.get_or_try_init(
      [&]() -> async::Task<std::expected<std::shared_ptr<CaptureClient>, std::monostate>> {
        co_return state->factory(state->config);
      });
  co_return co_await (**built)->capture(std::move(event));
}

async::Task<std::expected<void, std::string>> AnalyticsClient::event(std::string fingerprint,
                                                                    AnalyticsPayload payload) const {
  if (!state_) {
    base::log::info(kTarget, "analytics_backend_unavailable", {{"event.name", safe_event_name(payload.event)}});
    co_return std::expected<void, std::string>{};
  }
  co_return co_await capture(usage_event(fingerprint, payload));
}

}  // namespace analytics
