#pragma once
// A script's number as `eval` writes it: the shortest digits that read back as the same double, in
// plain positional notation (never an exponent, no ".0" on a whole number), "-0", "NaN", "inf", "-inf".
#include <string>

namespace js_plugin {

std::string number_text(double value);

}  // namespace js_plugin
