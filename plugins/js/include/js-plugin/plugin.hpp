#pragma once
// The "js" plugin: one command, `eval {code}`, which evaluates a script in an engine of its own on the
// blocking pool (evaluate.hpp, with the 10 s and 64 MiB bounds) and answers its completion value as
// text, or "JavaScript evaluation error: <message>". No state, no events, no set-up; no window is
// granted the command.
#include <host/plugin.hpp>

namespace js_plugin {

host::Plugin init_js_plugin();

}  // namespace js_plugin
