#include <js-plugin/number_text.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

TEST(JsNumberText, ShortestDigitsInPlainNotation) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {2.5, "2.5"},
      {3.0, "3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1" + std::string(21, '0')},
      {1e-7, "0.0000001"},
      {-1.5e-10, "-0.00000000015"},
      {123456789012.25, "123456789012.25"},
      {9007199254740993.0, "9007199254740992"},
      {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
      {std::numeric_limits<double>::denorm_min(), "0." + std::string(323, '0') + "5"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_plugin::number_text(c.value), c.text) << c.text;
}

}  // namespace
