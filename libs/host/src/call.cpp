#include "host/call.hpp"

#include "host/args.hpp"
#include "host/channel.hpp"
#include "host/page.hpp"
#include "messages.hpp"

#include <charconv>
#include <mutex>

namespace host {

struct Responder::State {
  std::weak_ptr<Page> page;
  std::uint64_t id;
  std::string addressed;
  std::atomic<bool> answered{false};

  void send(std::string text) {
    if (auto target = page.lock()) target->send(std::move(text));
  }

  ~State() {
    if (!answered.exchange(true))
      send(messages::reject(id, nlohmann::json("command " + addressed + " was dropped without an answer")));
  }
};

Responder::Responder(std::weak_ptr<Page> page, std::uint64_t id, std::string addressed_command)
    : state_(std::make_shared<State>(std::move(page), id, std::move(addressed_command))) {}

void Responder::resolve(nlohmann::json value) const {
  if (!state_->answered.exchange(true)) state_->send(messages::resolve(state_->id, value));
}

void Responder::resolve_text(std::string json_text) const {
  if (!state_->answered.exchange(true)) state_->send(messages::resolve(state_->id, messages::Text(std::move(json_text))));
}

void Responder::reject(nlohmann::json error) const {
  if (!state_->answered.exchange(true)) state_->send(messages::reject(state_->id, error));
}

bool Responder::answered() const { return state_->answered.load(); }

const std::string& Call::window_label() const { return page->label(); }

CallArgs::CallArgs() { content_.kind = json::Content::Kind::map; }

CallArgs::CallArgs(const nlohmann::json& value) : content_(json::detail::to_content(value)) {}

const json::Content* CallArgs::find(std::string_view key, bool& repeated) const {
  repeated = false;
  if (!is_object()) return nullptr;
  const json::Content* found = nullptr;
  for (const auto& [name, value] : content_.map) {
    if (name != key) continue;
    if (found) repeated = true;
    found = &value;
  }
  return found;
}

struct Channel::State {
  std::weak_ptr<Page> page;
  std::uint64_t id;
  std::mutex mutex;
  std::uint64_t next_index = 0;
};

Channel::Channel(std::weak_ptr<Page> page, std::uint64_t id)
    : state_(std::make_shared<State>(std::move(page), id)) {}

std::uint64_t Channel::id() const { return state_->id; }

std::expected<void, Error> Channel::send(const nlohmann::json& message) const {
  return send_text(messages::dump(message));
}

std::expected<void, Error> Channel::send_text(std::string json_text) const {
  const messages::Text message(std::move(json_text));
  auto page = state_->page.lock();
  if (!page || !page->is_open()) return std::unexpected(Error("page is gone"));
  // The index is taken and the message queued under one lock, so indexes reach the page in order.
  std::lock_guard lock(state_->mutex);
  page->send(messages::channel(state_->id, state_->next_index++, message));
  return {};
}

std::expected<Channel, std::string> read_channel(const Call& call, const json::Content& value) {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  auto text = read_arg_value<std::string>(value);
  if (!text) return std::unexpected(std::move(text.error()));
  if (std::string_view(*text).starts_with(kPrefix)) {
    std::uint64_t id = 0;
    const char* begin = text->data() + kPrefix.size();
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(begin, end, id);
    if (ec == std::errc() && ptr == end && begin != end && id > 0) return Channel(call.page, id);
  }
  return std::unexpected("invalid value: string " + messages::dump(json::to_value(value)) + ", expected a channel reference \"__CHANNEL__:<id>\"");
}

}  // namespace host
