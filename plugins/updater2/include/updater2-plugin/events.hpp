#pragma once
// The updater's six events, "plugin:updater2:<name>", each a record written with its declared keys
// (an absent `previous` as null).
#include <host/event.hpp>
#include <json/schema.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace updater2_plugin {

template <int Kind>
struct VersionEvent {
  std::string version;
  bool operator==(const VersionEvent&) const = default;
};
using UpdateAvailableEvent = VersionEvent<0>;
using UpdateDownloadingEvent = VersionEvent<1>;
using UpdateDownloadFailedEvent = VersionEvent<2>;
using UpdateReadyEvent = VersionEvent<3>;

template <int Kind>
constexpr auto json_schema(json::tag<VersionEvent<Kind>>) {
  constexpr const char* kNames[] = {"UpdateAvailableEvent", "UpdateDownloadingEvent", "UpdateDownloadFailedEvent",
                                    "UpdateReadyEvent"};
  return json::record<VersionEvent<Kind>>(kNames[Kind], json::field("version", &VersionEvent<Kind>::version));
}

struct UpdateDownloadProgressEvent {
  std::string version;
  std::uint64_t chunk_length = 0;
  std::optional<std::uint64_t> content_length;
  bool operator==(const UpdateDownloadProgressEvent&) const = default;
};
constexpr auto json_schema(json::tag<UpdateDownloadProgressEvent>) {
  return json::record<UpdateDownloadProgressEvent>(
      "UpdateDownloadProgressEvent", json::field("version", &UpdateDownloadProgressEvent::version),
      json::field("chunk_length", &UpdateDownloadProgressEvent::chunk_length),
      json::field("content_length", &UpdateDownloadProgressEvent::content_length));
}

struct UpdatedEvent {
  std::optional<std::string> previous;
  std::string current;
  bool operator==(const UpdatedEvent&) const = default;
};
constexpr auto json_schema(json::tag<UpdatedEvent>) {
  return json::record<UpdatedEvent>("UpdatedEvent", json::field("previous", &UpdatedEvent::previous),
                                    json::field("current", &UpdatedEvent::current));
}

inline const host::Event<UpdateAvailableEvent> kUpdateAvailableEvent{"plugin:updater2:update-available-event",
                                                                     "A newer version is offered and not downloaded yet."};
inline const host::Event<UpdateDownloadingEvent> kUpdateDownloadingEvent{"plugin:updater2:update-downloading-event",
                                                                         "The download of a version starts."};
inline const host::Event<UpdateDownloadProgressEvent> kUpdateDownloadProgressEvent{
    "plugin:updater2:update-download-progress-event", "One piece of the download arrived."};
inline const host::Event<UpdateDownloadFailedEvent> kUpdateDownloadFailedEvent{
    "plugin:updater2:update-download-failed-event", "The download of a version failed."};
inline const host::Event<UpdateReadyEvent> kUpdateReadyEvent{"plugin:updater2:update-ready-event",
                                                             "A version is downloaded and can be installed."};
inline const host::Event<UpdatedEvent> kUpdatedEvent{"plugin:updater2:updated-event",
                                                     "This run is the first of a new version."};

}  // namespace updater2_plugin
