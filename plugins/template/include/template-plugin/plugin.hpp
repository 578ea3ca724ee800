#pragma once
// The `template` plugin: the front end's prompt texts.
//   render {tpl}                        a built-in prompt (template_app::render_template), unchanged
//   render_custom {templateContent, ctx} a user template in the custom-template environment, trimmed
//   get_template_source {template}      the source of an editable prompt
#include <host/plugin.hpp>

namespace template_plugin {

host::Plugin init_template_plugin();

}  // namespace template_plugin
