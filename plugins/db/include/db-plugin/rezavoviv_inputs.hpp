#pragma once
// The checks of what the front end hands to the RezavOviv commands before they act: the activity
// identifiers of the activity commands and the shared workspaces of a configuration's projection.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "db-plugin/errors.hpp"
#include "db-plugin/rezavoviv_input_records.hpp"

namespace db_plugin {

// An activity name (`field` "activity", at most 32 bytes) or key (any other field name, at most 128
// bytes), trimmed of Unicode white space. "RezavOviv activity <field> cannot be empty" when nothing is
// left; "RezavOviv activity <field> is invalid" when longer or holding a control code (U+0000 to
// U+001F, U+007F to U+009F), or when the text is not UTF-8.
DbResult<std::string> validate_activity_identifier(std::string_view field, std::string_view value);

// The ids of the projection's entries whose kind is exactly "shared"; none without a projection.
std::set<std::string> shared_workspace_ids(const std::optional<RezavovivWorkspaceProjection>& projection);

}  // namespace db_plugin
