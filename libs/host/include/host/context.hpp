#pragma once
// The built-in application context: configuration, permission tables and the front-end assets.
#include "host/assets.hpp"
#include "host/permissions.hpp"

#include <memory>
#include <string>

namespace host {

struct Config {
  std::string product_name;  // window titles
  std::string identifier;    // the bundle identifier, e.g. "ai.theosme.brevanto.stable"
  std::string version;
};

struct Context {
  Config config;
  PermissionTables permissions;
  std::shared_ptr<const AssetSource> assets;
};

}  // namespace host
