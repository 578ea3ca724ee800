#include "host/picked_files.hpp"

#include "host/app_handle.hpp"

namespace host {

namespace fs = std::filesystem;

fs::path real_form(const fs::path& path) {
  if (!path.is_absolute()) return path.lexically_normal();
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) real = path.lexically_normal();
  if (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
  return real;
}

void PickedFiles::record(std::string_view window, Kind kind, const fs::path& path) {
  if (!path.is_absolute()) return;
  fs::path real = real_form(path);
  fs::path folder = kind == Kind::folder ? real : real.parent_path();
  std::lock_guard lock(mutex_);
  if (kind == Kind::saved) untaken_saves_.emplace(std::string(window), real);
  picks_.emplace(std::string(window), kind, std::move(real));
  last_folders_.insert_or_assign(std::string(window), std::move(folder));
}

bool PickedFiles::holds(std::string_view window, Kind kind, const fs::path& path) const {
  if (!path.is_absolute()) return false;
  auto key = std::make_tuple(std::string(window), kind, real_form(path));
  std::lock_guard lock(mutex_);
  return picks_.contains(key);
}

bool PickedFiles::take_save(std::string_view window, const fs::path& path) {
  if (!path.is_absolute()) return false;
  auto key = std::make_pair(std::string(window), real_form(path));
  std::lock_guard lock(mutex_);
  return untaken_saves_.erase(key) == 1;
}

std::optional<fs::path> PickedFiles::last_folder(std::string_view window) const {
  std::lock_guard lock(mutex_);
  auto found = last_folders_.find(window);
  if (found == last_folders_.end()) return std::nullopt;
  return found->second;
}

bool was_picked(const AppHandle& app, std::string_view window, PickedFiles::Kind kind, const fs::path& path) {
  auto picked = app.try_state<PickedFiles>();
  return picked && picked->holds(window, kind, path);
}

void record_uploaded_file(const AppHandle& app, std::string_view window, const fs::path& copy) {
  if (auto picked = app.try_state<PickedFiles>()) picked->record(window, PickedFiles::Kind::opened, copy);
}

bool was_chosen_for_saving(const AppHandle& app, std::string_view window, const fs::path& path) {
  auto picked = app.try_state<PickedFiles>();
  if (!picked) return false;
  if (picked->holds(window, PickedFiles::Kind::saved, path)) return true;
  return path.has_extension() && picked->holds(window, PickedFiles::Kind::saved, path.parent_path() / path.stem());
}

SavePick take_save_pick(const AppHandle& app, std::string_view window, const fs::path& path) {
  auto picked = app.try_state<PickedFiles>();
  if (!picked) return SavePick::none;
  if (picked->take_save(window, path)) return SavePick::this_file;
  if (path.has_extension() && picked->take_save(window, path.parent_path() / path.stem())) return SavePick::without_extension;
  return SavePick::none;
}

}  // namespace host
