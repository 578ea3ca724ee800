// Share-open links and the first sorting of incoming links: ids, schemes, the query rules, trimming
// and the 512-byte bound.
#include "deeplink2-plugin/share_open.hpp"

#include <json/write.hpp>

#include <gtest/gtest.h>

namespace deeplink2_plugin {
namespace {

constexpr std::string_view kId = "3f2c1d9e-8b7a-4c6d-9e5f-0a1b2c3d4e5f";

std::string sorted(std::string_view text) {
  auto incoming = parse_incoming_link(text);
  if (auto* request = std::get_if<ShareOpenRequest>(&incoming)) return json::to_text(*request);
  if (auto* link = std::get_if<DeepLink>(&incoming)) return "link " + std::string(kind_path(*link));
  return std::get<LinkParseError>(incoming).debug_text();
}

TEST(ShareOpenTest, RequestsAndRefusals) {
  const std::string id(kId);
  const std::string account = R"({"mode":"account","share_id":")" + id + R"("})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"corvane://share/open?mode=account&share_id=" + id, account},
      {"corvane://share/open?share_id=" + id + "&mode=account", account},
      {"corvane://share/open?mode=handoff&request_id=" + id, R"({"mode":"handoff","request_id":")" + id + R"("})"},
      {"CORVANE://share/open?mode=account&share_id=" + id, account},
      {" \r\n\tdalm://share/open?mode=account&share_id=" + id + "\n ", account},
      {"corvane://share/open?mo%64e=account&share_id=" + id, account},
      {"corvane-dev://share/open?mode=account&share_id=3f2c1d9e-8b7a-4c6d-ce5f-0a1b2c3d4e5f",
       R"({"mode":"account","share_id":"3f2c1d9e-8b7a-4c6d-ce5f-0a1b2c3d4e5f"})"},
      {"corvane://Share/open?mode=account&share_id=" + id, R"(UnknownPath("Share/open"))"},
      {"https://share/open?mode=account&share_id=" + id, "InvalidShareOpen"},
      {"brevanto://share/open?mode=account&share_id=" + id, "InvalidShareOpen"},
      {"corvane://share//open?mode=account&share_id=" + id, "InvalidShareOpen"},
      {"corvane://u@share/open?mode=account&share_id=" + id, "InvalidShareOpen"},
      {"corvane://share:1/open?mode=account&share_id=" + id, "InvalidShareOpen"},
      {"corvane://share/open?mode=account&share_id=" + id + "#x", "InvalidShareOpen"},
      {"corvane://share/open", "InvalidShareOpen"},
      {"corvane://share/open?", "InvalidShareOpen"},
      {"corvane://share/open?mode=account&share_id=" + id + "&request_id=" + id, "InvalidShareOpen"},
      {"corvane://share/open?mode=handoff&share_id=" + id, "InvalidShareOpen"},
      {"corvane://share/open?mode=account", "InvalidShareOpen"},
      {"corvane://share/open?mode=Account&share_id=" + id, "InvalidShareOpen"},
      {"corvane://share/open?mode=account&share_id=" + id + "&share_id=" + id, "InvalidShareOpen"},
      {"corvane://share/open?mode=account&share_id=" + id + "&", "InvalidShareOpen"},
      {"corvane://share/open?mode=account&&share_id=" + id, "InvalidShareOpen"},
      {"corvane://share/open?mode=account&share_id=" + id + "&utm=x", "InvalidShareOpen"},
      {"corvane://auth/callback", "link /auth/callback"},
      {"not a link", "UrlParse(invalid absolute URL)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(sorted(text), expected) << text;

  const std::vector<std::pair<std::string, bool>> ids = {
      {id, true},
      {"3F2C1D9E-8B7A-4C6D-9E5F-0A1B2C3D4E5F", false},
      {"{" + id + "}", false},
      {"3f2c1d9e8b7a4c6d9e5f0a1b2c3d4e5f", false},
      {"3f2c1d9e-8b7a-5c6d-9e5f-0a1b2c3d4e5f", false},
      {"urn:uuid:" + id, false},
      {"", false},
  };
  for (const auto& [text, valid] : ids) EXPECT_EQ(validate_share_open_id(text), valid) << text;
}

TEST(ShareOpenTest, TheLengthBoundAppliesToShareOpenLinksOnly) {
  const std::string base = "corvane://share/open?mode=account&share_id=" + std::string(kId) + "&pad=";
  const auto padded = [](std::string text, std::size_t size) {
    text.resize(size, 'x');
    return text;
  };
  EXPECT_EQ(sorted(padded(base, 512)), "InvalidShareOpen");  // the "pad" key itself is refused
  // "share/openxxx…" is no share-open route: read as a deep link up to 512 bytes, refused unread past.
  const auto long_route = padded("corvane://share/open", 512);
  EXPECT_EQ(sorted(long_route), "UnknownPath(\"" + long_route.substr(10) + "\")");
  EXPECT_EQ(sorted(long_route + "x"), "InvalidShareOpen");
  EXPECT_EQ(sorted(padded("CORVANE://SHARE/OPEN?", 513)), "InvalidShareOpen");
  EXPECT_EQ(sorted(padded("corvane://auth/callback?state=", 513)), "link /auth/callback");
  EXPECT_EQ(sorted(padded("dalmeric-nightly://share/open?mode=account&share_id=" + std::string(kId) + "#", 513)),
            "InvalidShareOpen");
}

}  // namespace
}  // namespace deeplink2_plugin
