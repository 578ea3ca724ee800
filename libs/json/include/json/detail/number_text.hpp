#pragma once
// Floating-point numbers as text: the shortest digits that read back to the same value.
#include <string>

namespace json::detail {

// A finite double as the writer prints it: plain while it has at most 16 digits before the point
// ("1200.0", "0.00001", "1234567890123456.0"), with an exponent beyond ("1e16", "1.5e-7", "1e-6").
// A whole number keeps ".0". `exponent_sign` writes a positive exponent's sign too ("1e+16").
void append_double(std::string& out, double value, bool exponent_sign = false);

// The same layout for a single-precision value (plain up to 13 digits before the point).
void append_float(std::string& out, float value, bool exponent_sign = false);

// A finite double in plain decimal notation, never with an exponent, ".0" added when whole
// ("100000000000000000000.0", "0.0000001"): the older wording of floats in error texts.
void append_plain_double(std::string& out, double value);

}  // namespace json::detail
