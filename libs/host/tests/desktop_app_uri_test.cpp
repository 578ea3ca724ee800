#include "desktop_app_uri.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace host {
namespace {

TEST(DesktopAppUri, KeepsOnlyTheAppsOwnOrigin) {
  const struct {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"brevanto://localhost/app", "/app"},
      {"brevanto://localhost/app/note/7?x=1#top", "/app/note/7?x=1#top"},
      {"brevanto://localhost", "/"},
      {"https://localhost/app", std::nullopt},
      {"brevanto://evil.example/app", std::nullopt},
      {"brevanto://localhost.evil.example/app", std::nullopt},
      {"brevanto://localhost:80/app", std::nullopt},
      {"brevanto://user@localhost/app", std::nullopt},
      {"brevanto:/app", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,<p>x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"about:blank", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_path(c.uri), c.path) << c.uri;
}

TEST(DesktopAppUri, BuildsUrisFromAbsolutePathsOnly) {
  EXPECT_EQ(app_uri("/app/composer?draft=2"), "brevanto://localhost/app/composer?draft=2");
  EXPECT_EQ(app_uri("app"), std::nullopt);
  EXPECT_EQ(app_uri("https://example.com/"), std::nullopt);
  // "//host/x" would name another authority.
  EXPECT_EQ(app_uri("//evil.example/x"), std::nullopt);
}

TEST(DesktopAppUri, AssetPathIsDecodedWithoutQuery) {
  EXPECT_EQ(app_asset_path("brevanto://localhost/assets/a%20b.js?v=1#x"), "/assets/a b.js");
  EXPECT_EQ(app_asset_path("brevanto://elsewhere/index.html"), std::nullopt);
}

}  // namespace
}  // namespace host
