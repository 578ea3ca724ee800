#pragma once
// Provider hosts and service domains: one settings table with built-in defaults. The rules that
// use them (exact host, subdomain, order of tests) are fixed in endpoints.hpp; tests point the
// table at 127.0.0.1.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tessarin-client/adapter_kind.hpp"

namespace tessarin_client {

struct CloudProviderHosts {
  std::vector<std::string> service_domains;  // tried in order
  std::string default_host;                  // belongs to one of the service domains
  std::string socket_path;                   // "/" when the provider has none
};

struct ProviderHosts {
  std::array<CloudProviderHosts, kCloudProviderCount> cloud;  // by CloudProvider
  std::string wisprflow_api_host;       // the one exact Wispr Flow platform host
  std::string wisprflow_default_base;   // Wispr Flow platform base URL
  std::string house_cloud_api_host;     // the house cloud's API host
  std::string openrouter_domain;
  std::vector<std::string> siliconflow_domains;  // international, mainland China
  std::string zai_domain;
  // The file transcription hosts of the providers without a cloud entry.
  std::string zai_api_host;
  std::string siliconflow_api_host;
  std::string openrouter_api_host;
  std::string product_site_url;         // the product's public web site, sent to OpenRouter as the referer
  std::string gemini_domain;
  std::string gemini_default_base;      // the Gemini API's "v1beta" base URL
  std::string dashscope_task_path;      // the task protocol's socket path
  std::string assemblyai_eu_streaming_host;  // AssemblyAI's EU socket host
  std::string assemblyai_api_base;      // AssemblyAI's REST API (file transcription) base URL
  std::string pyannote_api_base;        // pyannote's REST API base URL, "v1" included
  std::string fireworks_api_host;       // Fireworks' API host, under the labels below
  std::string fireworks_streaming_label;  // DNS label of the streaming host ("<label>.<api host>")
  std::string fireworks_batch_label;    // DNS label of the file transcription host

  const CloudProviderHosts& of(CloudProvider provider) const {
    return cloud[static_cast<std::size_t>(provider)];
  }
  static ProviderHosts defaults();
};

// The table in force (the defaults until replaced). Safe from any thread.
std::shared_ptr<const ProviderHosts> provider_hosts();
// Replaces the table; returns the previous one.
std::shared_ptr<const ProviderHosts> set_provider_hosts(std::shared_ptr<const ProviderHosts> hosts);

}  // namespace tessarin_client
