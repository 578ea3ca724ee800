#include "host/uploads.hpp"

#include <base/panic.hpp>

#include <algorithm>
#include <cstdio>

namespace host {

void Uploads::add(std::string name, UploadKind kind) {
  const bool valid = !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!valid) base::panic("invalid upload kind name: " + name);
  std::lock_guard lock(mutex_);
  kinds_.insert_or_assign(std::move(name), std::make_shared<const UploadKind>(std::move(kind)));
}

std::shared_ptr<const UploadKind> Uploads::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto found = kinds_.find(name);
  return found == kinds_.end() ? nullptr : found->second;
}

std::string upload_size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(kUnits)) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (value >= 100 || value == static_cast<double>(static_cast<std::uint64_t>(value)))
    std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
  else std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace host
