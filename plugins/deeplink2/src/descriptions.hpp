#pragma once
// How the links and share-open requests appear in the front end's generated bindings.
#include "deeplink2-plugin/events.hpp"
#include "deeplink2-plugin/share_open.hpp"

#include <host/schema_types.hpp>
#include <host/types.hpp>

HOST_DESCRIBE_WITH(deeplink2_plugin::AuthCallbackSearch, describe_record)
HOST_DESCRIBE_WITH(deeplink2_plugin::IntegrationCallbackSearch, describe_record)
HOST_DESCRIBE_WITH(deeplink2_plugin::OnboardingDemoCompleteSearch, describe_record)
HOST_DESCRIBE_WITH(deeplink2_plugin::ShareOpenRequest, describe_internally_tagged)
HOST_DESCRIBE_WITH(deeplink2_plugin::ShareOpenPendingEvent, describe_record)

// {"to": "/auth/callback", "search": AuthCallbackSearch} | ...: a union tagged by "to" whose
// variants hold one member, "search".
template <>
struct host::Describe<deeplink2_plugin::DeepLink> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    auto search = [&](host::TypeDesc type) { return std::vector<host::RecordField>{{"search", std::move(type), false}}; };
    host::InternalUnion shape{"to", {}};
    shape.variants.emplace_back("/auth/callback", search(host::describe<deeplink2_plugin::AuthCallbackSearch>(types)));
    shape.variants.emplace_back("/integration/callback",
                                search(host::describe<deeplink2_plugin::IntegrationCallbackSearch>(types)));
    shape.variants.emplace_back("/onboarding-demo/complete",
                                search(host::describe<deeplink2_plugin::OnboardingDemoCompleteSearch>(types)));
    return types.add({"DeepLink", std::move(shape), ""});
  }
};
