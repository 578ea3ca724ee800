#include "updater/check.hpp"

#include "updater/minisign.hpp"

#include <base/log.hpp>
#include <http/http.hpp>
#include <json/detail/messages.hpp>
#include <json/detail/tree_source.hpp>

#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>

#include <charconv>
#include <regex>

namespace updater {

namespace {

using Json = nlohmann::json;
constexpr std::string_view kTarget = "updater";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string percent_encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7f || c == '+' || c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::unexpected<std::string> invalid_type(const Json& found, std::string_view expected) {
  return std::unexpected(
      json::detail::invalid_type(json::detail::found_of(found), json::detail::Expecting(expected), json::Wording::standard));
}

std::expected<std::string, std::string> read_url(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  const auto& text = value.get_ref<const std::string&>();
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return text;
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return invalid_type(value, "a string");
  return std::optional<std::string>(value.get<std::string>());
}

// RFC 3339 date-time with offset: 2026-01-31T12:00:00Z, 2026-01-31T12:00:00.5+01:00.
std::optional<std::string> rfc3339_error(const std::string& text) {
  static const std::regex kDateTime(R"(\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))");
  if (!std::regex_match(text, kDateTime)) return std::string("invalid format, expected an RFC 3339 date-time");
  const auto number = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
  const int month = number(5, 2), day = number(8, 2), hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::string("a component is out of range");
  return std::nullopt;
}

std::expected<ManifestEntry, std::string> read_entry(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct PlatformEntry");
  ManifestEntry entry;
  auto url = value.find("url");
  if (url == value.end()) return std::unexpected(json::detail::missing_field("url"));
  auto read = read_url(*url);
  if (!read) return std::unexpected(read.error());
  entry.url = std::move(*read);
  auto signature = value.find("signature");
  if (signature == value.end()) return std::unexpected(json::detail::missing_field("signature"));
  if (!signature->is_string()) return invalid_type(*signature, "a string");
  entry.signature = signature->get<std::string>();
  return entry;
}

// A GET of the updater: 10 s to connect, 60 s without a byte is a failure, the reply under `max_bytes`.
http::Request updater_request(std::string url, std::string accept, std::size_t max_bytes, const UpdaterConfig& config) {
  http::Request request{.method = http::Method::get, .url = std::move(url)};
  request.headers.push_back({"accept", std::move(accept)});
  request.headers.push_back({"user-agent", "brevanto-updater/1"});
  request.limits.connect_timeout = std::chrono::seconds(10);
  request.limits.idle_timeout = std::chrono::seconds(60);
  request.limits.max_response_bytes = max_bytes;
  request.ca_file = config.ca_file;
  return request;
}

std::string status_text(long status) {
  const auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  return std::to_string(status) + (reason.empty() ? "" : " " + std::string(reason));
}

}  // namespace

std::vector<std::string> platform_keys(const BuildTarget& build) {
  std::vector<std::string> keys;
  if (build.bundle_type != "unknown") keys.push_back(build.target + "-" + build.arch + "-" + build.bundle_type);
  keys.push_back(build.target + "-" + build.arch);
  return keys;
}

std::string render_endpoint(std::string_view endpoint, const BuildTarget& build) {
  std::string url(endpoint);
  const auto version = percent_encode_version(build.current_version);
  const std::pair<std::string_view, const std::string*> values[] = {
      {"current_version", &version}, {"target", &build.target}, {"arch", &build.arch}, {"bundle_type", &build.bundle_type}};
  // A parsed URL keeps braces in its path as %7B and %7D: those forms first, then the plain ones.
  for (const auto& [name, value] : values) replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", *value);
  for (const auto& [name, value] : values) replace_all(url, "{{" + std::string(name) + "}}", *value);
  return url;
}

std::expected<UpdateManifest, std::string> read_update_manifest(const Json& value) {
  if (!value.is_object()) return invalid_type(value, "struct RemoteRelease");
  UpdateManifest manifest;
  auto version = value.find("version");
  auto name = value.find("name");
  if (version != value.end() && name != value.end()) return std::unexpected(json::detail::duplicate_field("version"));
  if (version == value.end()) version = name;
  if (version == value.end()) return std::unexpected(json::detail::missing_field("version"));
  if (!version->is_string()) return invalid_type(*version, "a string");
  std::string_view text = version->get_ref<const std::string&>();
  while (text.starts_with('v')) text.remove_prefix(1);
  auto parsed = parse_version(text);
  if (!parsed) return std::unexpected(parsed.error());
  manifest.version = std::move(*parsed);

  for (auto [key, field] : {std::pair{"notes", &manifest.notes}, std::pair{"pub_date", &manifest.pub_date},
                            std::pair{"signature", &manifest.signature}}) {
    if (auto found = value.find(key); found != value.end()) {
      auto read = read_optional_string(*found);
      if (!read) return std::unexpected(read.error());
      *field = std::move(*read);
    }
  }
  if (manifest.pub_date)
    if (auto error = rfc3339_error(*manifest.pub_date)) return std::unexpected("invalid value for `pub_date`: " + *error);
  if (auto url = value.find("url"); url != value.end() && !url->is_null()) {
    auto read = read_url(*url);
    if (!read) return std::unexpected(read.error());
    manifest.url = std::move(*read);
  }
  if (auto platforms = value.find("platforms"); platforms != value.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return invalid_type(*platforms, "a map");
    manifest.platforms.emplace();
    for (const auto& [key, entry] : platforms->items()) {
      auto read = read_entry(entry);
      if (!read) return std::unexpected(read.error());
      manifest.platforms->emplace(key, std::move(*read));
    }
  } else {
    if (!manifest.url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    if (!manifest.signature)
      return std::unexpected(std::string("the `signature` field was not set on the updater response"));
  }
  return manifest;
}

async::Task<std::expected<std::optional<AvailableUpdate>, std::string>> updater_check(UpdaterConfig config, BuildTarget build) {
  using Result = std::expected<std::optional<AvailableUpdate>, std::string>;
  if (config.endpoints.empty()) co_return std::unexpected(std::string("Updater does not have any endpoints set."));
  for (const auto& endpoint : config.endpoints) {
    // The placeholders' braces make no valid URL yet: the scheme is what is checked here.
    if (!endpoint.starts_with("https://"))
      co_return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
  }
  auto current = parse_version(build.current_version);
  if (!current) co_return std::unexpected(current.error());

  std::optional<std::string> last_error;
  std::optional<UpdateManifest> manifest;
  Json raw;
  for (const auto& endpoint : config.endpoints) {
    const auto url = render_endpoint(endpoint, build);
    if (auto parsed = boost::urls::parse_absolute_uri(url); !parsed) co_return std::unexpected(parsed.error().message());
    base::log::debug(kTarget, "checking_for_updates", {{"url", url}});
    auto reply = co_await http::send(updater_request(url, "application/json", kMaxManifestBytes, config));
    if (!reply) {
      base::log::error(kTarget, "failed_to_check_for_updates", {{"error", reply.error().to_string()}});
      last_error = reply.error().to_string();
      continue;
    }
    if (reply->status < 200 || reply->status > 299) {
      base::log::error(kTarget, "update_endpoint_unsuccessful_status", {{"status", reply->status}});
      continue;
    }
    if (reply->status == 204) {
      base::log::debug(kTarget, "update_endpoint_no_content");
      co_return Result(std::nullopt);
    }
    try {
      raw = Json::parse(reply->body);
    } catch (const Json::exception& e) {
      co_return std::unexpected(std::string("error decoding response body: ") + e.what());
    }
    auto read = read_update_manifest(raw);
    if (!read) {
      base::log::error(kTarget, "failed_to_deserialize_update_response", {{"error", read.error()}});
      last_error = read.error();
      continue;
    }
    last_error.reset();
    manifest = std::move(*read);
    break;
  }
  if (last_error) co_return std::unexpected(*last_error);
  if (!manifest) co_return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));

  ManifestEntry entry;
  if (!manifest->platforms) {
    entry = {*manifest->url, *manifest->signature};
  } else {
    const auto keys = platform_keys(build);
    bool found = false;
    for (const auto& key : keys) {
      base::log::debug(kTarget, "searching_for_updater_target", {{"key", key}});
      if (auto at = manifest->platforms->find(key); at != manifest->platforms->end()) {
        entry = at->second;
        found = true;
        break;
      }
    }
    if (!found) {
      std::string list;
      for (const auto& key : keys) list += (list.empty() ? "\"" : ", \"") + key + "\"";
      co_return std::unexpected("None of the fallback platforms `[" + list + "]` were found in the response `platforms` object");
    }
  }
  if (!(manifest->version > *current)) co_return Result(std::nullopt);
  co_return Result(AvailableUpdate{.version = manifest->version.to_string(),
                                   .current_version = current->to_string(),
                                   .pub_date = manifest->pub_date,
                                   .notes = manifest->notes,
                                   .download_url = entry.url,
                                   .signature = entry.signature,
                                   .raw_json = raw,
                                   .target = build.target});
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

async::Task<std::expected<std::string, std::string>> download_update_file(AvailableUpdate update, UpdaterConfig config,
                                                                          DownloadProgress progress) {
  auto request = updater_request(update.download_url, "application/octet-stream", kMaxUpdateBytes, config);
  if (!update.download_url.starts_with("https://"))
    co_return std::unexpected(std::string("The update file must be served over `https`."));

  std::string body;
  std::optional<std::string> refused;
  std::optional<std::uint64_t> total;
  // A named value: g++ 12 destroys a braced temporary inside co_await twice.
  http::StreamHandlers handlers{
      .on_head =
           [&](const http::ResponseHead& head) {
             if (head.status < 200 || head.status > 299) {
               refused = "Download request failed with status: " + status_text(head.status);
               return false;
             }
             if (auto length = head.header("content-length")) total = parse_content_length(*length);
             if (total && *total >= kMaxUpdateBytes) {
               refused = "update file too large: " + std::to_string(*total) + " bytes";
               return false;
             }
             if (total) body.reserve(*total);
             return true;
           },
       .on_chunk =
           [&](std::string_view chunk) {
             if (progress) progress(chunk.size(), total);
             body.append(chunk);
             return true;
           }};
  auto head = co_await http::send_streaming(std::move(request), std::move(handlers));
  if (refused) co_return std::unexpected(*refused);
  if (!head) co_return std::unexpected(head.error().to_string());
  if (auto verified = verify_minisign(body, update.signature, config.pubkey); !verified)
    co_return std::unexpected(verified.error());
  co_return body;
}

}  // namespace updater
