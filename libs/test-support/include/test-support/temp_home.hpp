#pragma once
// A temporary HOME with the XDG data, config and cache directories under it, set in the environment
// for the length of a test and restored afterwards.
#include "test-support/scoped_env.hpp"
#include "test-support/temp_dir.hpp"

#include <filesystem>

namespace test_support {

struct TempHome {
  TempDir dir;
  ScopedEnv env;

  TempHome() {
    env.set("HOME", dir.path().string())
        .set("XDG_DATA_HOME", (dir.path() / "data").string())
        .set("XDG_CONFIG_HOME", (dir.path() / "config").string())
        .set("XDG_CACHE_HOME", (dir.path() / "cache").string());
  }
  std::filesystem::path data() const { return dir.path() / "data"; }
  std::filesystem::path base() const { return data() / "brevanto"; }  // the stable build's base directory
};

}  // namespace test_support
