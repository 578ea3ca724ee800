#include "misc-plugin/device.hpp"

#ifndef BREVANTO_GIT_HASH
#define BREVANTO_GIT_HASH "0000000000000000000000000000000000000000"
#endif

namespace misc_plugin {

const std::string& build_hash() {
  static const std::string hash = BREVANTO_GIT_HASH;
  return hash;
}

}  // namespace misc_plugin
