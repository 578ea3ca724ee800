#pragma once
// The connection to the analytics service. `AnalyticsClient` is a cheap shared handle: empty when the
// build has no analytics key (then every event is logged as "analytics_backend_unavailable" and
// nothing is sent), else the key and endpoint plus the service client, built once on first use.
//
// The service client posts one event per request to the capture endpoint (https, or http to a
// loopback host) with "Authorization: Bearer <key>" and the body
// {"event", "distinct_id", "properties", "groups"}; 2xx is success, any other status fails with
// "status <code> <reason>". The key never appears in a log line or an error text.
#include "analytics/records.hpp"

#include <async/core.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analytics {

// One event as the service receives it, after the privacy filter.
struct ServiceEvent {
  std::string event;
  std::string distinct_id;
  Properties properties;
  Groups groups;  // safe group type -> anonymous group key
  bool operator==(const ServiceEvent&) const = default;
};

// The request body; with a group, "$process_person_profile" is true among the properties.
nlohmann::json capture_body(const ServiceEvent& event);

// The usage event for a payload: safe name, the device's anonymous id, filtered properties, groups
// under safe types with anonymous keys.
ServiceEvent usage_event(std::string_view fingerprint, const AnalyticsPayload& payload);
// "$identify" for the user (and "$groupidentify" when the payload names a group).
std::vector<ServiceEvent> identify_events(std::string_view user_id, std::string_view fingerprint,
                                          const PropertiesPayload& payload);
// "$set" for the device.
ServiceEvent set_properties_event(std::string_view fingerprint, const PropertiesPayload& payload);

// What delivers events: the HTTP capture client, or a test's stand-in.
class CaptureClient {
 public:
  virtual ~CaptureClient() = default;
  // One request for the event; the error is the client's own text.
  virtual async::Task<std::expected<void, std::string>> capture(ServiceEvent event) = 0;
};

struct AnalyticsClientConfig {
  std::string api_key;
  std::string capture_url;
  std::optional<std::string> ca_file;  // tests: the CA of their HTTPS fake
};

// The HTTP capture client (10 s per request, reply read under 64 KiB and dropped).
std::shared_ptr<CaptureClient> make_http_capture_client(AnalyticsClientConfig config);

using CaptureClientFactory = std::function<std::shared_ptr<CaptureClient>(const AnalyticsClientConfig&)>;

class AnalyticsClient {
 public:
  AnalyticsClient() = default;  // the empty handle
  // No config: the empty handle. A config: a shared state whose service client `factory` (default:
  // the HTTP capture client) builds on first use. Contacts nothing; cannot fail.
  static AnalyticsClient create(std::optional<AnalyticsClientConfig> config, CaptureClientFactory factory = {});

  bool has_backend() const { return state_ != nullptr; }

  // Delivers one usage event (usage_event). Without a backend: the INFO record
  // "analytics_backend_unavailable" (field event.name, the safe name) and success.
  async::Task<std::expected<void, std::string>> event(std::string fingerprint, AnalyticsPayload payload) const;
  // Sends one prepared event; requires a backend.
  async::Task<std::expected<void, std::string>> capture(ServiceEvent event) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace analytics
