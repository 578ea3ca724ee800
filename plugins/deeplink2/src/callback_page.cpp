#include "deeplink2-plugin/callback_page.hpp"

#include <base/utf8.hpp>
#include <web-url/url.hpp>

#include <openssl/evp.h>

#include <array>

namespace deeplink2_plugin {

namespace {

// The utility classes the page's mark-up names, compiled to plain rules.
constexpr std::string_view kStyle =
    "*, ::before, ::after { corner-shape: squircle; box-sizing: border-box; }\n"
    "    body { margin: 0; font-family: ui-sans-serif, system-ui, sans-serif; line-height: 1.5; }\n"
    "    h1, p { margin: 0; font-weight: 400; }\n"
    "    a { color: inherit; text-decoration: inherit; }\n"
    "    .min-h-screen { min-height: 100vh; }\n"
    "    .bg-gradient-to-b { background-image: linear-gradient(to bottom, #ffffff, #fafaf9, #ffffff); }\n"
    "    .flex { display: flex; }\n"
    "    .flex-col { flex-direction: column; }\n"
    "    .items-center { align-items: center; }\n"
    "    .justify-center { justify-content: center; }\n"
    "    .p-6 { padding: 1.5rem; }\n"
    "    .max-w-md { max-width: 28rem; }\n"
    "    .w-full { width: 100%; }\n"
    "    .h-12 { height: 3rem; }\n"
    "    .text-center { text-align: center; }\n"
    "    .gap-8 { gap: 2rem; }\n"
    "    .gap-3 { gap: 0.75rem; }\n"
    "    .text-3xl { font-size: 1.875rem; line-height: 2.25rem; }\n"
    "    .font-sans { font-family: ui-sans-serif, system-ui, sans-serif; }\n"
    "    .tracking-tight { letter-spacing: -0.025em; }\n"
    "    .text-stone-700 { color: #44403c; }\n"
    "    .text-neutral-600 { color: #525252; }\n"
    "    .text-base { font-size: 1rem; line-height: 1.5rem; }\n"
    "    .font-medium { font-weight: 500; }\n"
    "    .transition-all { transition: all 150ms cubic-bezier(0.4, 0, 0.2, 1); }\n"
    "    .bg-gradient-to-t { background-image: linear-gradient(to top, #57534e, #78716c); }\n"
    "    .text-white { color: #ffffff; }\n"
    "    .rounded-full { border-radius: 9999px; }\n"
    "    .shadow-md { box-shadow: 0 4px 6px -1px rgb(0 0 0 / 0.1), 0 2px 4px -2px rgb(0 0 0 / 0.1); }\n"
    "    .hover\\:shadow-lg:hover { box-shadow: 0 10px 15px -3px rgb(0 0 0 / 0.1), 0 4px 6px -4px rgb(0 0 0 / 0.1); }\n"
    "    .cursor-pointer { cursor: pointer; }\n"
    "  ";
constexpr std::string_view kClickScript = "document.getElementById(\"open-app\")?.click();";

bool forwards_code(const std::optional<DeepLink>& link) {
  if (!link) return false;
  const auto* auth = std::get_if<AuthCallbackSearch>(&*link);
  return auth && auth->code && !base::trim_unicode_white_space(*auth->code).empty() && auth->access_token.empty() &&
         auth->refresh_token.empty();
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"': out += "&#34;"; break;
      case '&': out += "&#38;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&#60;"; break;
      case '>': out += "&#62;"; break;
      default: out += c;
    }
  }
}

// "'sha256-<base64 of the digest>'", a CSP source naming one inline element's content.
std::string csp_hash(std::string_view content) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string encoded(4 * ((length + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest.data(), static_cast<int>(length));
  return "'sha256-" + encoded + "'";
}

}  // namespace

CallbackOutcome callback_failure_outcome() {
  return {"Something went wrong", "Please close this window and try again.", false};
}

CallbackOutcome select_callback_outcome(const DeepLink& link) {
  if (std::holds_alternative<AuthCallbackSearch>(link)) {
    if (forwards_code(link)) return {"Connected successfully", "Returning to Brevanto to finish connecting.", true};
    return {"Signed in successfully", "Click the button below to return to the app.", true};
  }
  if (const auto* integration = std::get_if<IntegrationCallbackSearch>(&link)) {
    if (integration->status == "success")
      return {"Connected successfully", "Click the button below to return to the app.", true};
    return {"Connection failed", "Something went wrong. Please close this window and try again.", false};
  }
  return {"Demo complete", "Brevanto is finishing your transcript and creating your summary.", true};
}

std::string callback_button_target(std::string_view scheme, const std::optional<DeepLink>& link) {
  if (forwards_code(link)) {
    if (auto url = web_url::parse_url(std::string(scheme) + "://auth/callback")) {
      const auto& auth = std::get<AuthCallbackSearch>(*link);
      web_url::QueryPairs pairs{{"code", std::string(base::trim_unicode_white_space(*auth.code))}};
      if (auth.state) {
        auto state = base::trim_unicode_white_space(*auth.state);
        if (!state.empty()) pairs.emplace_back("state", std::string(state));
      }
      web_url::set_query_pairs(*url, pairs);
      return std::string(url->buffer());
    }
  }
  return std::string(scheme) + "://focus";
}

std::string serve_callback_page(std::string_view scheme, bool show_button, std::string_view title,
                                std::string_view message, const std::optional<DeepLink>& link) {
  std::string page =
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head>\n"
      "  <meta charset=\"UTF-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
      "  <title>Brevanto</title>\n"
      "  <style>";
  page += kStyle;
  page +=
      "</style>\n"
      "</head>\n"
      "<body class=\"min-h-screen bg-gradient-to-b from-white via-stone-50 to-white flex items-center justify-center p-6\">\n"
      "  <div class=\"max-w-md w-full text-center flex flex-col gap-8\">\n"
      "    <div class=\"flex flex-col gap-3\">\n"
      "      <h1 class=\"text-3xl font-sans tracking-tight text-stone-700\">";
  append_escaped(page, title);
  page += "</h1>\n      <p class=\"text-neutral-600\">";
  append_escaped(page, message);
  page += "</p>\n    </div>\n";
  if (show_button) {
    page += "    <a id=\"open-app\" href=\"";
    append_escaped(page, callback_button_target(scheme, link));
    page +=
        "\" class=\"w-full h-12 flex items-center justify-center text-base font-medium transition-all "
        "bg-gradient-to-t from-stone-600 to-stone-500 text-white rounded-full shadow-md hover:shadow-lg "
        "cursor-pointer\">Open Brevanto</a>\n"
        "    <script>";
    page += kClickScript;
    page += "</script>\n";
  }
  page += "  </div>\n</body>\n</html>";
  return page;
}

const std::vector<std::pair<std::string, std::string>>& callback_page_headers() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", "default-src 'none'; style-src " + csp_hash(kStyle) + "; script-src " +
                                      csp_hash(kClickScript) + "; base-uri 'none'; form-action 'none'"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"}};
  return headers;
}

}  // namespace deeplink2_plugin
