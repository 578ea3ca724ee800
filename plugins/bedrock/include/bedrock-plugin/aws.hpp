#pragma once
// What the listing needs of AWS: the configuration from the standard places (environment variables,
// the shared config and credentials files and their profiles) and Signature Version 4.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bedrock_plugin {

struct AwsConfig {
  std::optional<std::string> region;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> endpoint_url;  // the service's own override wins over the general one
  std::optional<std::string> bearer_token;  // AWS_BEARER_TOKEN_BEDROCK: replaces signing
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the configuration: environment first, then the profile (AWS_PROFILE, else "default") of
// AWS_CONFIG_FILE (~/.aws/config) and AWS_SHARED_CREDENTIALS_FILE (~/.aws/credentials).
AwsConfig load_aws_config(const EnvLookup& env);
AwsConfig load_aws_config();  // from the process environment

struct SigningInput {
  std::string method;                                       // "GET"
  std::string host;                                         // with ":port" when not the scheme's
  std::string path;                                         // already URI-encoded
  std::vector<std::pair<std::string, std::string>> query;   // raw names and values
  std::vector<std::pair<std::string, std::string>> headers; // besides host and x-amz-date
  std::string payload;
  std::string region;
  std::string service;
  std::chrono::system_clock::time_point time;
};

struct Signed {
  std::string amz_date;       // X-Amz-Date
  std::string authorization;  // Authorization
  std::string canonical_request;
  std::string string_to_sign;
};

Signed sign_v4(const SigningInput& input, const std::string& access_key_id, const std::string& secret_access_key);

// Percent-encoding of everything but A-Z a-z 0-9 - _ . ~
std::string aws_uri_encode(std::string_view text);

}  // namespace bedrock_plugin
