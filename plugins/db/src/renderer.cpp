#include "db-plugin/renderer.hpp"

namespace db_plugin {

bool LiveQueryRenderer::attach_subscription(const std::string& id) {
  std::lock_guard lock(mutex_);
  if (!ids_) return false;
  ids_->insert(id);
  return true;
}

bool LiveQueryRenderer::is_open() const {
  std::lock_guard lock(mutex_);
  return ids_.has_value();
}

std::expected<void, std::string> RendererSink::send(const QueryEvent& event) const {
  std::lock_guard lock(renderer->mutex_);
  if (!renderer->ids_) return std::unexpected(std::string(kRendererClosed));
  if (auto sent = channel.send_typed(event); !sent) return std::unexpected(sent.error().to_string());
  return {};
}

std::expected<void, std::string> RendererSink::send_rows(std::vector<nlohmann::json> rows) const {
  return send(QueryEvent{QueryEvent::Result{std::move(rows)}});
}

std::expected<void, std::string> RendererSink::send_error(std::string message) const {
  return send(QueryEvent{QueryEvent::Error{std::move(message)}});
}

RendererSink RendererRegistry::renderer_for(const std::string& label, host::Channel channel) {
  std::lock_guard lock(mutex_);
  auto& renderer = renderers_[label];
  if (!renderer) renderer = std::make_shared<LiveQueryRenderer>();
  return RendererSink{std::move(channel), renderer};
}

std::vector<std::string> RendererRegistry::close_renderer(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = renderers_.find(std::string(label));
  if (found == renderers_.end()) return {};
  auto renderer = std::move(found->second);
  renderers_.erase(found);
  std::lock_guard closing(renderer->mutex_);
  std::vector<std::string> ids;
  if (renderer->ids_) ids.assign(renderer->ids_->begin(), renderer->ids_->end());
  renderer->ids_.reset();
  return ids;
}

void RendererRegistry::forget_subscription(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (auto& [label, renderer] : renderers_) {
    std::lock_guard held(renderer->mutex_);
    if (renderer->ids_) renderer->ids_->erase(id);
  }
}

}  // namespace db_plugin
