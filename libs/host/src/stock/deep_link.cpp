#include "host/stock.hpp"
#include "stock/desktop_entry.hpp"
#include "../process_args.hpp"
#include "stock/write_file.hpp"

#include <fstream>
#include <iterator>
#include <sstream>

namespace host::stock {

namespace {

// "scheme:" prefix of an absolute URL, lower-cased scheme characters as RFC 3986 allows.
std::optional<std::string> url_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && !(i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return std::nullopt;
  }
  return std::string(text.substr(0, colon));
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Sets `key=value` in the [Default Applications] group of a mimeapps.list text, keeping the rest.
std::string with_default_handler(const std::string& text, const std::string& key, const std::string& value) {
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  bool in_group = false;
  bool group_seen = false;
  bool written = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) {
      if (in_group && !written) {
        out << key << "=" << value << "\n";
        written = true;
      }
      in_group = line == "[Default Applications]";
      group_seen = group_seen || in_group;
    } else if (in_group && line.starts_with(key + "=")) {
      if (!written) out << key << "=" << value << "\n";
      written = true;
      continue;
    }
    out << line << "\n";
  }
  if (!written) {
    if (!group_seen) out << "[Default Applications]\n";
    out << key << "=" << value << "\n";
  }
  return out.str();
}

}  // namespace

std::expected<void, Error> DeepLink::register_all(const AppHandle& app) const {
  if (options_.schemes.empty()) return {};
  const auto& config = app.config();
  const std::string entry_name = config.identifier + ".desktop";
  std::string mime_types;
  for (const auto& scheme : options_.schemes) mime_types += "x-scheme-handler/" + scheme + ";";
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + config.product_name +
                      "\nExec=" + desktop_exec_argument(options_.executable.string()) + " %u\nMimeType=" + mime_types +
                      "\nNoDisplay=true\n";
  if (auto written = write_file(options_.applications_dir / entry_name, entry); !written) return written;

  std::string mimeapps = read_text(options_.mimeapps_file);
  for (const auto& scheme : options_.schemes)
    mimeapps = with_default_handler(mimeapps, "x-scheme-handler/" + scheme, entry_name);
  return write_file(options_.mimeapps_file, mimeapps);
}

bool DeepLink::is_registered_url(std::string_view text) const {
  auto scheme = url_scheme(text);
  if (!scheme || text.size() == scheme->size() + 1) return false;
  for (const auto& known : options_.schemes)
    if (known == *scheme) return true;
  return false;
}

void DeepLink::handle_args(const AppHandle& app, const std::vector<std::string>& args) {
  if (args.size() != 2 || !is_registered_url(args[1])) return;
  {
    std::lock_guard lock(*mutex_);
    *current_ = args[1];
  }
  app.emit("deep-link://new-url", nlohmann::json::array({args[1]}));
}

std::vector<std::string> DeepLink::launch_urls() const {
  std::lock_guard lock(*mutex_);
  if (!*launch_urls_) {
    const auto args = options_.launch_args ? *options_.launch_args : detail::process_arguments();
    std::vector<std::string> urls;
    for (std::size_t i = 1; i < args.size(); ++i)
      if (is_registered_url(args[i])) urls.push_back(args[i]);
    *launch_urls_ = std::move(urls);
  }
  return **launch_urls_;
}

std::optional<std::string> DeepLink::current() const {
  std::lock_guard lock(*mutex_);
  return *current_;
}

Plugin deep_link_plugin(DeepLinkOptions options) {
  Plugin plugin;
  plugin.name = "deep-link";
  plugin.commands.add("get_current", {}, [](const Call& call) -> std::optional<std::vector<std::string>> {
    auto link = call.app.state<DeepLink>().current();
    if (!link) return std::nullopt;
    return std::vector<std::string>{*link};
  });
  plugin.setup = [options = std::move(options)](AppHandle app) -> std::expected<void, Error> {
    app.manage(DeepLink(options));
    return {};
  };
  return plugin;
}

}  // namespace host::stock
