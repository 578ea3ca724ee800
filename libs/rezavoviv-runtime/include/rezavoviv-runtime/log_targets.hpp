#pragma once
#include <string_view>

namespace rezavoviv_runtime {

inline constexpr std::string_view kRuntimeLog = "db_core::rezavoviv::runtime";
inline constexpr std::string_view kBackgroundLog = "db_core::rezavoviv::runtime::background";

}  // namespace rezavoviv_runtime
