#pragma once
// The sign-in store's content: text keys to text values, ordered by key bytes.
#include <map>
#include <string>

namespace auth_session {

using AuthMap = std::map<std::string, std::string>;

}  // namespace auth_session
