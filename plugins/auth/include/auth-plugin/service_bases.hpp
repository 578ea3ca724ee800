#pragma once
// Where the front end's browser flows go: the sign-in service and the cloud API, from the table of
// remote hosts (libs/remote-hosts). Addresses only; no secret is part of it.
#include <json/schema.hpp>

#include <string>

namespace auth_plugin {

struct ServiceBases {
  std::string sign_in_base;
  std::string cloud_api_base;
  bool operator==(const ServiceBases&) const = default;
};
constexpr auto json_schema(json::tag<ServiceBases>) {
  return json::record<ServiceBases>("ServiceBases", json::field("sign_in_base", &ServiceBases::sign_in_base),
                                    json::field("cloud_api_base", &ServiceBases::cloud_api_base));
}

// The table in force's `sign_in_base` and `cloud_api_base`.
ServiceBases service_bases();

}  // namespace auth_plugin
