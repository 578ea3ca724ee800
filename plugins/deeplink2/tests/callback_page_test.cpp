// The result page: outcomes by link, the button's target (code forwarding, trimming, encoding, the
// fallback), escaping, the page's body as a golden, and the headers that let only its own style and
// click script run.
#include "deeplink2-plugin/callback_page.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>

namespace deeplink2_plugin {
namespace {

DeepLink auth(std::optional<std::string> code, std::optional<std::string> state = std::nullopt,
              std::string access = "", std::string refresh = "") {
  return AuthCallbackSearch{std::move(access), std::move(refresh), std::move(code), std::move(state)};
}

TEST(CallbackPageTest, OutcomeAndTargetByLink) {
  const CallbackOutcome connected{"Connected successfully", "Returning to Brevanto to finish connecting.", true};
  const CallbackOutcome signed_in{"Signed in successfully", "Click the button below to return to the app.", true};
  const CallbackOutcome failed{"Connection failed", "Something went wrong. Please close this window and try again.", false};
  struct Case {
    DeepLink link;
    CallbackOutcome outcome;
    std::string target;
  };
  const Case cases[] = {
      {auth("abc", "xyz"), connected, "corvane://auth/callback?code=abc&state=xyz"},
      {auth(" abc\u00a0", " "), connected, "corvane://auth/callback?code=abc"},  // trimmed; blank state left out
      {auth("a b&c=d/é"), connected, "corvane://auth/callback?code=a+b%26c%3Dd%2F%C3%A9"},
      {auth("   "), signed_in, "corvane://focus"},
      {auth(std::nullopt), signed_in, "corvane://focus"},
      {auth("abc", "xyz", "token"), signed_in, "corvane://focus"},
      {auth("abc", "xyz", "", "token"), signed_in, "corvane://focus"},
      {IntegrationCallbackSearch{"github", "success"},
       {"Connected successfully", "Click the button below to return to the app.", true}, "corvane://focus"},
      {IntegrationCallbackSearch{"github", "error"}, failed, "corvane://focus"},
      {IntegrationCallbackSearch{"github", "Success"}, failed, "corvane://focus"},
      {IntegrationCallbackSearch{"github", ""}, failed, "corvane://focus"},
      {OnboardingDemoCompleteSearch{},
       {"Demo complete", "Brevanto is finishing your transcript and creating your summary.", true}, "corvane://focus"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_callback_outcome(c.link), c.outcome) << c.target;
    EXPECT_EQ(callback_button_target("corvane", c.link), c.target);
  }
  // A scheme that makes no URL falls back to "<scheme>://focus" as it stands.
  EXPECT_EQ(callback_button_target("", auth("abc")), "://focus");
  EXPECT_EQ(callback_button_target("cor vane", auth("abc")), "cor vane://focus");
  EXPECT_EQ(callback_failure_outcome(), (CallbackOutcome{"Something went wrong", "Please close this window and try again.", false}));
}

std::string body_of(const std::string& page) { return page.substr(page.find("<body")); }

TEST(CallbackPageTest, PageBodiesAndEscaping) {
  const auto page = serve_callback_page("corvane", true, "Connected successfully",
                                        "Returning to Brevanto to finish connecting.", auth("abc", "xyz"));
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html>\n<head>\n  <meta charset=\"UTF-8\">\n"
                               "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                               "  <title>Brevanto</title>\n  <style>*, ::before, ::after { corner-shape: squircle;"));
  EXPECT_EQ(page.find("<script src"), std::string::npos);  // nothing is loaded from elsewhere
  EXPECT_EQ(body_of(page),
            "<body class=\"min-h-screen bg-gradient-to-b from-white via-stone-50 to-white flex items-center justify-center p-6\">\n"
            "  <div class=\"max-w-md w-full text-center flex flex-col gap-8\">\n"
            "    <div class=\"flex flex-col gap-3\">\n"
            "      <h1 class=\"text-3xl font-sans tracking-tight text-stone-700\">Connected successfully</h1>\n"
            "      <p class=\"text-neutral-600\">Returning to Brevanto to finish connecting.</p>\n"
            "    </div>\n"
            "    <a id=\"open-app\" href=\"corvane://auth/callback?code=abc&#38;state=xyz\" class=\"w-full h-12 flex "
            "items-center justify-center text-base font-medium transition-all bg-gradient-to-t from-stone-600 "
            "to-stone-500 text-white rounded-full shadow-md hover:shadow-lg cursor-pointer\">Open Brevanto</a>\n"
            "    <script>document.getElementById(\"open-app\")?.click();</script>\n"
            "  </div>\n"
            "</body>\n"
            "</html>");

  const auto failure = serve_callback_page("corvane", false, "<b>\"T&'", "a > b", std::nullopt);
  EXPECT_EQ(body_of(failure),
            "<body class=\"min-h-screen bg-gradient-to-b from-white via-stone-50 to-white flex items-center justify-center p-6\">\n"
            "  <div class=\"max-w-md w-full text-center flex flex-col gap-8\">\n"
            "    <div class=\"flex flex-col gap-3\">\n"
            "      <h1 class=\"text-3xl font-sans tracking-tight text-stone-700\">&#60;b&#62;&#34;T&#38;&#39;</h1>\n"
            "      <p class=\"text-neutral-600\">a &#62; b</p>\n"
            "    </div>\n"
            "  </div>\n"
            "</body>\n"
            "</html>");
  EXPECT_EQ(failure.find("<script"), std::string::npos);

  const auto quoted = serve_callback_page("cor\"vane", true, "T", "M", std::nullopt);
  EXPECT_NE(quoted.find("href=\"cor&#34;vane://focus\""), std::string::npos);
}

std::string sha256_source(std::string_view content) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string encoded(64, '\0');
  encoded.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest.data(), static_cast<int>(length)));
  return "'sha256-" + encoded + "'";
}

std::string between(const std::string& text, std::string_view open, std::string_view close) {
  const auto start = text.find(open) + open.size();
  return text.substr(start, text.find(close, start) - start);
}

TEST(CallbackPageTest, HeadersAllowOnlyThePagesOwnStyleAndScript) {
  const auto page = serve_callback_page("corvane", true, "T", "M", auth("abc"));
  const auto& headers = callback_page_headers();
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(headers[0].second, "default-src 'none'; style-src " + sha256_source(between(page, "<style>", "</style>")) +
                                   "; script-src " + sha256_source(between(page, "<script>", "</script>")) +
                                   "; base-uri 'none'; form-action 'none'");
  EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"Referrer-Policy", "no-referrer"}));
  EXPECT_EQ(headers[2], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
}

}  // namespace
}  // namespace deeplink2_plugin
