#pragma once
// For GoogleTest tests over the bridge: the value of an answer that must be a resolve, the error text
// of one that must be a reject (the test fails, with the answer, when it is the other). Header-only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace host::testing {

inline nlohmann::json resolved(const nlohmann::json& answer) {
  EXPECT_EQ(answer["type"], "resolve") << answer.dump();
  return answer.value("value", nlohmann::json());
}

inline std::string rejected(const nlohmann::json& answer) {
  EXPECT_EQ(answer["type"], "reject") << answer.dump();
  return answer.value("error", nlohmann::json("")).get<std::string>();
}

}  // namespace host::testing
