#pragma once
// The body of the program's entry point: from the first instruction to the event loop and back.
#include <host/app_handle.hpp>
#include <host/context.hpp>
#include <permissions-plugin/plugin.hpp>

#include <functional>
#include <optional>

namespace brevanto {

// Exit codes: 0 when the loop ends (and for a crash-report process, a held launch lock or another
// release channel running, and after printing what "--version" or "--help" asks for), 1 for a
// start-up failure, 101 when building the context panicked.
int run_app(int argc, char** argv, std::function<host::Context()> make_context);

// Runs `make_context` on a thread with an 8 MiB stack and waits for it; none when it threw.
std::optional<host::Context> build_context_on_large_stack(const std::function<host::Context()>& make_context);

// The onboarding request's fresh start: settings.json becomes an empty object, the value store is
// emptied, then the desktop store's onboarding flag is set, and one task resets the permissions of
// permissions_plugin::kOnboardingResets in order (through `reset_permission`, PermissionsExt's when
// empty). Each step is best effort; failures are ignored. Needs the store2 and settings plugins.
void start_onboarding_over(const host::AppHandle& app, permissions_plugin::PermissionReset reset_permission = {});

}  // namespace brevanto
