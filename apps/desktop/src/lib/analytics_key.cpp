#include "lib/analytics_key.hpp"

#ifndef BREVANTO_ANALYTICS_KEY
#define BREVANTO_ANALYTICS_KEY ""
#endif

namespace brevanto {

std::string_view analytics_build_key() { return BREVANTO_ANALYTICS_KEY; }

}  // namespace brevanto
