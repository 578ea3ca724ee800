#include "bedrock-plugin/aws.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace bedrock_plugin {
namespace {

using Section = std::map<std::string, std::string>;

std::string trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// The keys of one section of an AWS INI file; `section` is the header's text between the brackets.
Section read_section(const std::filesystem::path& path, const std::string& section) {
  Section out;
  std::ifstream in(path);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t.front() == '[' && t.back() == ']') {
      inside = trim(std::string_view(t).substr(1, t.size() - 2)) == section;
      continue;
    }
    if (!inside || line.starts_with(" ") || line.starts_with("\t")) continue;  // nested sub-keys are skipped
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    out[trim(std::string_view(t).substr(0, eq))] = trim(std::string_view(t).substr(eq + 1));
  }
  return out;
}

std::optional<std::string> non_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::optional<std::string> find(const Section& s, const char* key) {
  auto it = s.find(key);
  if (it == s.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

AwsConfig load_aws_config(const EnvLookup& env_raw) {
  auto env = [&](const char* name) { return non_empty(env_raw(name)); };
  const auto home = env("HOME").value_or("");
  const std::filesystem::path config_file = env("AWS_CONFIG_FILE").value_or(home + "/.aws/config");
  const std::filesystem::path credentials_file = env("AWS_SHARED_CREDENTIALS_FILE").value_or(home + "/.aws/credentials");
  const std::string profile = env("AWS_PROFILE").value_or("default");
  const Section config = read_section(config_file, profile == "default" ? "default" : "profile " + profile);
  const Section credentials = read_section(credentials_file, profile);

  AwsConfig out;
  out.region = env("AWS_REGION");
  if (!out.region) out.region = env("AWS_DEFAULT_REGION");
  if (!out.region) out.region = find(config, "region");
  out.endpoint_url = env("AWS_ENDPOINT_URL_BEDROCK");
  if (!out.endpoint_url) out.endpoint_url = env("AWS_ENDPOINT_URL");
  if (!out.endpoint_url) out.endpoint_url = find(config, "endpoint_url");
  out.bearer_token = env("AWS_BEARER_TOKEN_BEDROCK");
  if (env("AWS_ACCESS_KEY_ID") && env("AWS_SECRET_ACCESS_KEY")) {
    out.access_key_id = env("AWS_ACCESS_KEY_ID");
    out.secret_access_key = env("AWS_SECRET_ACCESS_KEY");
    out.session_token = env("AWS_SESSION_TOKEN");
    return out;
  }
  for (const Section* s : {&credentials, &config}) {
    if (find(*s, "aws_access_key_id") && find(*s, "aws_secret_access_key")) {
      out.access_key_id = find(*s, "aws_access_key_id");
      out.secret_access_key = find(*s, "aws_secret_access_key");
      out.session_token = find(*s, "aws_session_token");
      break;
    }
  }
  return out;
}

AwsConfig load_aws_config() {
  return load_aws_config([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace bedrock_plugin
