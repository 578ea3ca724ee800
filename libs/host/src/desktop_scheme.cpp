#include "desktop_scheme.hpp"

#include "asset_file_answer.hpp"
#include "asset_routes.hpp"
#include "desktop_app_uri.hpp"

#include <gio/gunixinputstream.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace host {

namespace {

using AssetsRef = std::shared_ptr<const AssetSource>;

// WebKit builds the response's header fields from `headers` alone: the content type given apart does
// not appear among them, and under "X-Content-Type-Options: nosniff" a style sheet whose answer has no
// Content-Type field is dropped (scripts still run). So the field is written here too.
void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string_view content_type,
            GBytes* body, SoupMessageHeaders* headers) {
  const std::string type(content_type);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  auto* stream = g_memory_input_stream_new_from_bytes(body);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void finish_plain(WebKitURISchemeRequest* request, guint status, const char* reason) {
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (status == 405) soup_message_headers_append(headers, "Allow", "GET, HEAD");
  finish(request, status, reason, "text/plain; charset=utf-8", g_bytes_new(reason, std::strlen(reason)), headers);
}

void answer(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetsRef*>(data);
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = method_text ? method_text : "GET";
  if (method != "GET" && method != "HEAD") return finish_plain(request, 405, "method not allowed");

  auto path = app_asset_path(webkit_uri_scheme_request_get_uri(request));
  auto asset = path ? find_page_asset(assets.get(), *path) : std::nullopt;
  if (!asset) return finish_plain(request, 404, "not found");

  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Pages may fetch the files of the asset scope (a recording to play; see answer_asset_file_request).
  for (const auto& [name, value] : asset_headers(*asset, std::string(kAssetFileScheme) + ":"))
    soup_message_headers_append(headers, std::string(name).c_str(), value.c_str());
  // No copy: the bytes stay valid while the asset source lives, which the body holds.
  GBytes* body = method == "HEAD" ? g_bytes_new(nullptr, 0)
                                  : g_bytes_new_with_free_func(asset->bytes.data(), asset->bytes.size(),
                                                               [](gpointer held) { delete static_cast<AssetsRef*>(held); },
                                                               new AssetsRef(assets));
  finish(request, 200, "OK", asset->mime, body, headers);
}

using ScopeRef = std::shared_ptr<const AssetScope>;

void answer_asset_file_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& scope = *static_cast<const ScopeRef*>(data);
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = method_text ? method_text : "GET";
  if (method != "GET" && method != "HEAD") return finish_plain(request, 405, "method not allowed");

  const std::string prefix = std::string(kAssetFileScheme) + "://localhost/";
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri.starts_with(prefix)) return finish_plain(request, 404, "not found");
  const std::string encoded(uri.substr(prefix.size(), uri.find_first_of("?#", prefix.size()) - prefix.size()));
  char* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!decoded) return finish_plain(request, 404, "not found");
  const std::string path = decoded;
  g_free(decoded);

  std::optional<std::string_view> range;
  if (auto* request_headers = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* value = soup_message_headers_get_one(request_headers, "Range")) range = value;
  auto file = answer_asset_file(scope.get(), path, range);
  if (file.status == 404) return finish_plain(request, 404, "not found");
  if (file.status == 416) return finish_plain(request, 416, "range not satisfiable");

  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", std::string(file.mime).c_str());
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The app's own pages may read the file, not only show it: WebKit's media player cannot stream from
  // a custom scheme, so a page plays a recording from a blob of the bytes it fetched here.
  const std::string app_origin = std::string(kAppScheme) + "://localhost";
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", app_origin.c_str());
  GInputStream* stream = nullptr;
  gint64 length = 0;
  if (file.status == 206) {
    const auto content_range = "bytes " + std::to_string(file.range.first) + "-" + std::to_string(file.range.last) +
                               "/" + std::to_string(file.size);
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
    length = static_cast<gint64>(method == "HEAD" ? 0 : file.body.size());
    GBytes* bytes = method == "HEAD" ? g_bytes_new(nullptr, 0) : g_bytes_new(file.body.data(), file.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  } else if (method == "HEAD") {
    ::close(file.fd);
    stream = g_memory_input_stream_new();
  } else {
    stream = g_unix_input_stream_new(file.fd, TRUE);  // closes the file when done
    length = static_cast<gint64>(file.size);
  }
  auto* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(file.status),
                                        file.status == 206 ? "Partial Content" : "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(file.mime).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void serve_asset_file_scheme(WebKitWebContext* context, std::shared_ptr<const AssetScope> scope) {
  const std::string scheme(kAssetFileScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &answer_asset_file_request,
                                         new ScopeRef(std::move(scope)),
                                         [](gpointer held) { delete static_cast<ScopeRef*>(held); });
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                         scheme.c_str());
}

void serve_app_scheme(WebKitWebContext* context, std::shared_ptr<const AssetSource> assets) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &answer, new AssetsRef(std::move(assets)),
                                         [](gpointer held) { delete static_cast<AssetsRef*>(held); });
  // Like a loopback origin in a browser: a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                         scheme.c_str());
}

}  // namespace host
