#pragma once
// The error of every reader, and the options that change how its texts are worded.
#include <cstddef>
#include <string>
#include <string_view>

namespace json {

// A read failure: the message and, for text input, where reading stopped.
struct Error {
  std::string message;
  std::size_t line = 0;    // counted from 1; 0 when the error carries no position
  std::size_t column = 0;  // bytes of that line before the place where reading stopped

  bool has_position() const { return line != 0; }

  // The message, followed by " at line <L> column <C>" when the error has a position.
  std::string to_string() const;
};

// How an offending value is named inside "invalid type: ..." and "invalid value: ..." texts.
enum class Wording {
  standard,  // null as "null", floats as `1.5`, `1e20`
  legacy,    // null as "unit value", floats in plain decimal: `100000000000000000000.0`
};

struct ReadOptions {
  Wording wording = Wording::standard;
  // Arrays and objects nested deeper fail with "recursion limit exceeded". A reader of an envelope
  // that wraps values read later may raise it by the envelope's own levels.
  int nesting_limit = 127;
};

// `text` in double quotes as error messages show found strings: quotes, backslashes and control codes
// escaped (`\"`, `\\`, `\n`, `\r`, `\t`, `\0`, otherwise `\u{1b}`), other text kept as it is.
std::string quoted_text(std::string_view text);

}  // namespace json
