#pragma once
// What the SQL text of a window bound to one session may spell (window_session_policy.hpp): no common
// table expression (the word WITH), whose name the authorizer would take for a view's or a trigger's,
// the schema name main only as the table of a write (`INTO main.` or `UPDATE main.`, one white space
// run between), so that every other read of a session table meets the session's views, and no comment
// (`--`, `/*`). Words are found as SQLite finds them (runs of letters, digits, '_', '$' and bytes from
// 0x80, letter case aside), in string literals too: a word there is refused as well, which the session
// page never sends.
#include <string_view>

namespace db_plugin {

bool window_session_text_allowed(std::string_view sql);
// Whether `word` is a word of `sql` by the same rules.
bool contains_word(std::string_view sql, std::string_view word);

}  // namespace db_plugin
