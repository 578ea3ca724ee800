#include "bedrock-plugin/client.hpp"

#include <base/log.hpp>
#include <http/http.hpp>

#include <boost/url.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace bedrock_plugin {

std::string BedrockError::to_string() const {
  std::string_view kind_text;
  switch (kind) {
    case Kind::construction: kind_text = "failed to construct request"; break;
    case Kind::timeout: kind_text = "request has timed out"; break;
    case Kind::dispatch: kind_text = "dispatch failure"; break;
    case Kind::response: kind_text = "response error"; break;
    case Kind::service: kind_text = "service error"; break;
  }
  return fmt::format("AWS SDK error: {}", kind_text);
}

namespace {

std::optional<std::string> text_member(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A list of texts; an absent list is an empty one.
std::vector<std::string> text_list(const nlohmann::json& o, const char* key) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  out.reserve(it->size());
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<ListFoundationModelsResponse> parse_list_response(std::string_view body) {
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  ListFoundationModelsResponse out;
  auto list = doc.find("modelSummaries");
  if (list == doc.end() || list->is_null()) return out;
  if (!list->is_array()) return std::nullopt;
  out.model_summaries.reserve(list->size());
  for (const auto& m : *list) {
    if (!m.is_object()) return std::nullopt;
    FoundationModelSummary s;
    s.model_id = text_member(m, "modelId");
    s.model_arn = text_member(m, "modelArn");
    if (!s.model_id || !s.model_arn) return std::nullopt;
    s.model_name = text_member(m, "modelName");
    s.provider_name = text_member(m, "providerName");
    s.input_modalities = text_list(m, "inputModalities");
    s.output_modalities = text_list(m, "outputModalities");
    if (auto it = m.find("responseStreamingSupported"); it != m.end() && it->is_boolean()) {
      s.response_streaming_supported = it->get<bool>();
    }
    s.customizations_supported = text_list(m, "customizationsSupported");
    s.inference_types_supported = text_list(m, "inferenceTypesSupported");
    out.model_summaries.push_back(std::move(s));
  }
  return out;
}

async::Task<std::expected<ListFoundationModelsResponse, BedrockError>> BedrockClient::list_foundation_models(
    ListFoundationModelsRequest request) const {
  using Kind = BedrockError::Kind;
  auto fail = [](Kind kind) {
    base::log::warn("bedrock", "list_foundation_models_failed", {{"kind", BedrockError{kind}.to_string()}});
    return std::unexpected(BedrockError{kind});
  };
  const bool bearer = config_.bearer_token.has_value();
  if (!config_.region || (!bearer && (!config_.access_key_id || !config_.secret_access_key))) co_return fail(Kind::construction);
  const std::string endpoint = config_.endpoint_url.value_or(fmt::format("https://bedrock.{}.amazonaws.com", *config_.region));
  auto base = boost::urls::parse_absolute_uri(endpoint);
  if (!base || (base->scheme_id() != boost::urls::scheme::https && base->scheme_id() != boost::urls::scheme::http)) {
    co_return fail(Kind::construction);
  }

  // The filters, in the record's order; values are passed as given (the service judges them).
  std::vector<std::pair<std::string, std::string>> query;
  if (request.by_provider) query.emplace_back("byProvider", *request.by_provider);
  if (request.by_customization_type) query.emplace_back("byCustomizationType", *request.by_customization_type);
  if (request.by_output_modality) query.emplace_back("byOutputModality", *request.by_output_modality);
  if (request.by_inference_type) query.emplace_back("byInferenceType", *request.by_inference_type);

  std::string host(base->encoded_host_and_port());
  std::string path = std::string(base->encoded_path());
  if (path.ends_with("/")) path.pop_back();
  path += "/foundation-models";

  std::string url = fmt::format("{}://{}{}", base->scheme(), host, path);
  std::vector<std::pair<std::string, std::string>> sorted_query = query;
  std::sort(sorted_query.begin(), sorted_query.end());
  for (std::size_t i = 0; i < sorted_query.size(); ++i) {
    url += (i == 0 ? "?" : "&") + aws_uri_encode(sorted_query[i].first) + "=" + aws_uri_encode(sorted_query[i].second);
  }

  http::Request http_request{.method = http::Method::get, .url = url};
  http_request.limits.connect_timeout = limits_.connect_timeout;
  http_request.limits.total_timeout = limits_.total_timeout;
  http_request.limits.max_response_bytes = limits_.max_response_bytes;
  http_request.headers.push_back({"accept", "application/json"});
  if (bearer) {
    http_request.headers.push_back({"authorization", "Bearer " + *config_.bearer_token});
  } else {
    SigningInput in{.method = "GET", .host = host, .path = path, .query = query, .headers = {}, .payload = "",
                    .region = *config_.region, .service = "bedrock", .time = std::chrono::system_clock::now()};
    if (config_.session_token) in.headers.emplace_back("x-amz-security-token", *config_.session_token);
    auto signature = sign_v4(in, *config_.access_key_id, *config_.secret_access_key);
    http_request.headers.push_back({"x-amz-date", signature.amz_date});
    if (config_.session_token) http_request.headers.push_back({"x-amz-security-token", *config_.session_token});
    http_request.headers.push_back({"authorization", signature.authorization});
  }
  auto reply = co_await http::send(std::move(http_request));
  if (!reply) {
    switch (reply.error().kind) {
      case http::Error::Kind::invalid_request: co_return fail(Kind::construction);
      case http::Error::Kind::timeout: co_return fail(Kind::timeout);
      case http::Error::Kind::too_large: co_return fail(Kind::response);
      default: co_return fail(Kind::dispatch);
    }
  }
  if (reply->status < 200 || reply->status >= 300) co_return fail(Kind::service);
  auto parsed = parse_list_response(reply->body);
  if (!parsed) co_return fail(Kind::response);
  co_return std::move(*parsed);
}

}  // namespace bedrock_plugin
