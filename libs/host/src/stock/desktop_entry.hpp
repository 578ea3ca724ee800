#pragma once
// Arguments of an XDG desktop entry's Exec= line.
#include <string>
#include <string_view>

namespace host::stock {

// One argument as the Exec key takes it: in double quotes, with `"`, backquote, `$` and `\` escaped by a
// backslash and `%` doubled (a lone `%` would start a field code), then written as a key-file string
// value, where a backslash is written twice again.
inline std::string desktop_exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '\n') value += "\\n";
    else if (c == '\r') value += "\\r";
    else if (c == '\t') value += "\\t";
    else value += c;
  }
  return value;
}

}  // namespace host::stock
