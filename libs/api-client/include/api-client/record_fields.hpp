#pragma once
// What every record of the cloud API shares on top of libs/json's rules: an optional field may also
// be left off the end of the array form (and reads as empty there), and the writer puts null for it.
#include <string_view>

#include <json/datetime.hpp>
#include <json/schema.hpp>

namespace api_client {

template <class T, class M>
constexpr auto optional_field(std::string_view key, M T::*member) {
  return json::field(key, member).or_default();
}

}  // namespace api_client
