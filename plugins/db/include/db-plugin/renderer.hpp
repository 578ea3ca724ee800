#pragma once
// Live-query renderers: one per web-view label, so that live queries never outlive the page that made
// them. A renderer records the subscription ids of its web view and serialises every delivery to it;
// closing it (a page starting to load, a window destroyed) stops all delivery at once and hands back the
// ids for removal from the live-query runtime. A closed renderer never reopens: the next subscription of
// that label gets a fresh one.
//
// Lock order: registry, then renderer. Both are plain mutexes held for short, non-suspending sections.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <host/channel.hpp>
#include <json/codec.hpp>
#include <nlohmann/json.hpp>

namespace db_plugin {

// One message of a live query: {"event":"result","data":[rows]} or {"event":"error","data":"message"},
// keys in that order.
struct QueryEvent {
  struct Result {
    std::vector<nlohmann::json> rows;
  };
  struct Error {
    std::string message;
  };
  std::variant<Result, Error> value;
};

}  // namespace db_plugin

// The wire form, an adjacently tagged enum: the tag "event" first, then the content "data".
template <>
struct json::Codec<db_plugin::QueryEvent> {
  template <class Out>
  static void write(Out& out, const db_plugin::QueryEvent& event) {
    const auto* result = std::get_if<db_plugin::QueryEvent::Result>(&event.value);
    auto data = [&] {
      out.key("data");
      if (result) {
        Codec<std::vector<nlohmann::json>>::write(out, result->rows);
      } else {
        out.string(std::get<db_plugin::QueryEvent::Error>(event.value).message);
      }
    };
    out.begin_object();
    if (out.sort_keys()) data();
    out.key("event");
    out.string(result ? "result" : "error");
    if (!out.sort_keys()) data();
    out.end_object();
  }
};

namespace db_plugin {

inline constexpr std::string_view kRendererClosed = "live query renderer has closed";

class LiveQueryRenderer {
 public:
  // Adds the id while open (true); false, changing nothing, once closed.
  bool attach_subscription(const std::string& id);
  bool is_open() const;

 private:
  friend class RendererRegistry;
  friend struct RendererSink;
  mutable std::mutex mutex_;
  std::optional<std::unordered_set<std::string>> ids_{std::in_place};  // none: closed
};

// What the live-query runtime sends one subscription's events through.
struct RendererSink {
  host::Channel channel;
  std::shared_ptr<LiveQueryRenderer> renderer;

  // Under the renderer's lock: refused with "live query renderer has closed" once closed, otherwise
  // handed to the channel (whose error text comes back as it is).
  std::expected<void, std::string> send(const QueryEvent& event) const;
  std::expected<void, std::string> send_rows(std::vector<nlohmann::json> rows) const;
  std::expected<void, std::string> send_error(std::string message) const;
};

class RendererRegistry {
 public:
  // The label's open renderer, created when there is none.
  RendererSink renderer_for(const std::string& label, host::Channel channel);
  // Removes and closes the label's renderer; the ids it held, in no particular order.
  std::vector<std::string> close_renderer(std::string_view label);
  // Removes the id from every open renderer.
  void forget_subscription(const std::string& id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<LiveQueryRenderer>> renderers_;
};

}  // namespace db_plugin
