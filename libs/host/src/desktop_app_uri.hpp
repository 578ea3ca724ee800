#pragma once
// The addresses of the app's own pages in desktop windows: "brevanto://localhost/<path>". Nothing
// else may load in a window.
#include <optional>
#include <string>
#include <string_view>

namespace host {

inline constexpr std::string_view kAppScheme = "brevanto";

// "/app?x=1" -> "brevanto://localhost/app?x=1"; none for anything but an absolute path.
std::optional<std::string> app_uri(std::string_view path);

// The path, query and fragment of a URI of the app's own origin ("brevanto://localhost/app?x=1#y" ->
// "/app?x=1#y"); none for any other URI, another host, a port or user info included.
std::optional<std::string> app_path(std::string_view uri);

// The decoded path alone ("/assets/a b.js"), for looking up an asset; none where app_path has none.
std::optional<std::string> app_asset_path(std::string_view uri);

}  // namespace host
