#include "host/testing/virtual_desktop.hpp"

#include <base/log.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace host {

Error tray_icon_not_found(std::string_view id) { return Error("tray icon not found: " + std::string(id)); }

std::expected<void, Error> VirtualDesktop::take_failure() {
  if (!tray_failure_) return {};
  auto error = std::move(*tray_failure_);
  tray_failure_.reset();
  return std::unexpected(std::move(error));
}

std::expected<VirtualDesktop::TrayState*, Error> VirtualDesktop::find(std::string_view id) {
  if (auto failed = take_failure(); !failed) return std::unexpected(failed.error());
  auto found = trays_.find(id);
  if (found == trays_.end()) return std::unexpected(tray_icon_not_found(id));
  return &found->second;
}

bool VirtualDesktop::tray_exists(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return trays_.contains(id);
}

std::expected<void, Error> VirtualDesktop::tray_build(const TrayIconSpec& spec) {
  std::lock_guard lock(mutex_);
  if (auto failed = take_failure(); !failed) return failed;
  if (trays_.contains(spec.id)) return std::unexpected(Error("tray icon already exists: " + spec.id));
  trays_.emplace(spec.id, TrayState{spec});
  return {};
}

std::expected<void, Error> VirtualDesktop::change(std::string_view id, const std::function<void(TrayState&)>& apply) {
  std::lock_guard lock(mutex_);
  auto tray = find(id);
  if (!tray) return std::unexpected(tray.error());
  apply(**tray);
  return {};
}

std::expected<void, Error> VirtualDesktop::tray_set_menu(std::string_view id, const Menu& menu) {
  return change(id, [&](TrayState& tray) { tray.spec.menu = menu; });
}

std::expected<void, Error> VirtualDesktop::tray_set_image(std::string_view id, const TrayImage& image) {
  return change(id, [&](TrayState& tray) {
    tray.spec.image = image;
    ++tray.image_sets;
  });
}

std::expected<void, Error> VirtualDesktop::tray_set_title(std::string_view id, const std::string& title) {
  return change(id, [&](TrayState& tray) {
    tray.title = title;
    ++tray.title_sets;
  });
}

std::expected<void, Error> VirtualDesktop::tray_set_visible(std::string_view id, bool visible) {
  return change(id, [&](TrayState& tray) { tray.visible = visible; });
}

bool VirtualDesktop::tray_host_available() const {
  std::lock_guard lock(mutex_);
  return tray_host_;
}

void VirtualDesktop::show_message_dialog(MessageDialog dialog, DialogDone done) {
  std::optional<nlohmann::json> queued;
  {
    std::lock_guard lock(mutex_);
    if (dialog.buttons) queued = take_dialog_answer([](const nlohmann::json& answer) { return answer.is_boolean(); });
    if (!queued) {
      dialogs_.emplace_back(Dialog{next_dialog_++, std::move(dialog)}, std::move(done));
      return;
    }
  }
  if (done) post_([done = std::move(done), confirmed = queued->get<bool>()] { done(confirmed); });
}

void VirtualDesktop::show_file_dialog(FileDialog dialog, FileDialogDone done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    file_dialogs_.push_back(std::move(dialog));
    auto queued = take_dialog_answer([](const nlohmann::json& answer) { return answer.is_string() || answer.is_null(); });
    if (queued && queued->is_string()) answer = queued->get<std::string>();
  }
  if (done) post_([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

// Under the lock.
std::optional<nlohmann::json> VirtualDesktop::take_dialog_answer(bool (*fits)(const nlohmann::json&)) {
  if (dialog_answers_file_.empty()) return std::nullopt;
  std::ifstream in(dialog_answers_file_, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (text.str().find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;  // nothing queued
  auto queue = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  const bool well_formed = queue.is_array() && std::ranges::all_of(queue, [](const nlohmann::json& answer) {
                             return answer.is_string() || answer.is_null() || answer.is_boolean();
                           });
  if (!well_formed) {
    base::log::warn("host", "dialog_answers_malformed", {{"file", dialog_answers_file_.string()}});
    return std::nullopt;
  }
  if (queue.empty() || !fits(queue.front())) return std::nullopt;
  std::optional<nlohmann::json> answer = queue.front();
  queue.erase(queue.begin());
  // The rest goes back through a sibling renamed over the file, so that a reader never sees half of it.
  auto partial = dialog_answers_file_;
  partial += ".part-" + std::to_string(::getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << queue.dump();
  }
  std::error_code error;
  std::filesystem::rename(partial, dialog_answers_file_, error);
  if (error) base::log::warn("host", "dialog_answers_not_rewritten", {{"error", error.message()}});
  return answer;
}

std::expected<void, Error> VirtualDesktop::write_clipboard_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  clipboard_ = text;
  return {};
}

std::expected<std::optional<std::string>, Error> VirtualDesktop::read_clipboard_text() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::expected<void, Error> VirtualDesktop::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (open_failure_) return std::unexpected(*open_failure_);
  opened_.push_back(url);
  return {};
}

std::optional<VirtualDesktop::TrayState> VirtualDesktop::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto found = trays_.find(id);
  if (found == trays_.end()) return std::nullopt;
  return found->second;
}

void VirtualDesktop::set_tray_host_available(bool available) {
  std::lock_guard lock(mutex_);
  tray_host_ = available;
}

void VirtualDesktop::fail_next_tray_operation(Error error) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(error);
}

std::vector<VirtualDesktop::Dialog> VirtualDesktop::open_dialogs() const {
  std::lock_guard lock(mutex_);
  std::vector<Dialog> out;
  for (const auto& [dialog, _] : dialogs_) out.push_back(dialog);
  return out;
}

bool VirtualDesktop::answer_dialog(bool confirmed) {
  DialogDone done;
  {
    std::lock_guard lock(mutex_);
    if (dialogs_.empty()) return false;
    done = std::move(dialogs_.front().second);
    dialogs_.pop_front();
  }
  if (done) post_([done = std::move(done), confirmed] { done(confirmed); });
  return true;
}

std::vector<std::string> VirtualDesktop::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<FileDialog> VirtualDesktop::file_dialogs() const {
  std::lock_guard lock(mutex_);
  return file_dialogs_;
}

void VirtualDesktop::fail_open_url(std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  open_failure_ = std::move(error);
}

}  // namespace host
