#include "bedrock-plugin/aws.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace bedrock_plugin {
namespace {

std::string hex(const unsigned char* data, std::size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", data[i]);
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hex(digest, sizeof digest);
}

std::string hmac(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_collapse(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string aws_uri_encode(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') out += c;
    else fmt::format_to(std::back_inserter(out), "%{:02X}", u);
  }
  return out;
}

Signed sign_v4(const SigningInput& in, const std::string& access_key_id, const std::string& secret_access_key) {
  Signed out;
  auto seconds = std::chrono::floor<std::chrono::seconds>(in.time);
  auto day = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{seconds - day};
  const std::string date = fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                       static_cast<unsigned>(ymd.day()));
  out.amz_date = fmt::format("{}T{:02}{:02}{:02}Z", date, hms.hours().count(), hms.minutes().count(), hms.seconds().count());

  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [k, v] : in.query) query.emplace_back(aws_uri_encode(k), aws_uri_encode(v));
  std::sort(query.begin(), query.end());
  std::string canonical_query;
  for (const auto& [k, v] : query) canonical_query += (canonical_query.empty() ? "" : "&") + k + "=" + v;

  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [k, v] : in.headers) headers.emplace_back(lower(k), trim_collapse(v));
  headers.emplace_back("host", in.host);
  headers.emplace_back("x-amz-date", out.amz_date);
  std::sort(headers.begin(), headers.end());
  std::string canonical_headers, signed_headers;
  for (const auto& [k, v] : headers) {
    canonical_headers += k + ":" + v + "\n";
    signed_headers += (signed_headers.empty() ? "" : ";") + k;
  }
  out.canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", in.method, in.path.empty() ? "/" : in.path,
                                      canonical_query, canonical_headers, signed_headers, sha256_hex(in.payload));
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, in.region, in.service);
  out.string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", out.amz_date, scope, sha256_hex(out.canonical_request));
  std::string key = hmac("AWS4" + secret_access_key, date);
  key = hmac(key, in.region);
  key = hmac(key, in.service);
  key = hmac(key, "aws4_request");
  const std::string signature = hmac(key, out.string_to_sign);
  out.authorization = fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", access_key_id, scope,
                                  signed_headers, hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()));
  return out;
}

}  // namespace bedrock_plugin
