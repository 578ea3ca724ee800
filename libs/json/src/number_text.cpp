#include "json/detail/number_text.hpp"

#include <charconv>
#include <cmath>

namespace json::detail {
namespace {

// The shortest decimal digits of |value| (no leading or trailing zeros) and the position of the
// decimal point: value = 0.d1d2...dn × 10^point.
struct Digits {
  char digits[32];
  int length = 0;
  int point = 0;
};

template <class F>
Digits shortest_digits(F value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                              std::chars_format::scientific);
  Digits d;
  const char* p = buffer;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.length++] = *p;
  }
  while (d.length > 1 && d.digits[d.length - 1] == '0') --d.length;
  // to_chars writes "e+NN" or "e-NN"
  const bool negative = p + 1 < result.ptr && p[1] == '-';
  int exponent = 0;
  std::from_chars(p + 2, result.ptr, exponent);
  d.point = (negative ? -exponent : exponent) + 1;
  return d;
}

void append_exponent(std::string& out, int exponent, bool exponent_sign) {
  out += 'e';
  if (exponent_sign && exponent >= 0) out += '+';
  out += std::to_string(exponent);
}

// `max_plain` is the largest count of digits before the point still written without exponent;
// `min_point` the smallest point position written as "0.000ddd".
template <class F>
void append_shortest(std::string& out, F value, int max_plain, int min_point, bool exponent_sign) {
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  Digits d = shortest_digits(value);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  const int k = d.point - d.length;
  if (k >= 0 && d.point <= max_plain) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (d.point > 0 && d.point <= max_plain) {
    out += digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(d.point));
  } else if (d.point > min_point && d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += digits;
  } else if (d.length == 1) {
    out += digits;
    append_exponent(out, d.point - 1, exponent_sign);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    append_exponent(out, d.point - 1, exponent_sign);
  }
}

}  // namespace

void append_double(std::string& out, double value, bool exponent_sign) {
  append_shortest(out, value, 16, -5, exponent_sign);
}

void append_float(std::string& out, float value, bool exponent_sign) {
  append_shortest(out, value, 13, -6, exponent_sign);
}

void append_plain_double(std::string& out, double value) {
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  Digits d = shortest_digits(value);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  if (d.point >= d.length) {
    out += digits;
    out.append(static_cast<std::size_t>(d.point - d.length), '0');
    out += ".0";
  } else if (d.point > 0) {
    out += digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(d.point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += digits;
  }
}

}  // namespace json::detail
