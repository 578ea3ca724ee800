#include "context.hpp"

#include "capabilities.hpp"

#include <audio-priority-plugin/plugin.hpp>
#include <auth-plugin/plugin.hpp>
#include <brevanto-plugin/plugin.hpp>
#include <icon-plugin/plugin.hpp>
#include <local-auth-plugin/plugin.hpp>
#include <notification-plugin/plugin.hpp>
#include <overlay-plugin/plugin.hpp>
#include <permissions-plugin/plugin.hpp>
#include <search-plugin/plugin.hpp>
#include <shortcut-plugin/plugin.hpp>
#include <transcription-plugin/plugin.hpp>
#include <windows-plugin/plugin.hpp>

#include <memory>

#ifndef BREVANTO_IDENTIFIER
#error "BREVANTO_IDENTIFIER names the release channel's bundle identifier"
#endif
#ifndef BREVANTO_VERSION
#error "BREVANTO_VERSION is the project version"
#endif

namespace brevanto {

host::Context generated_context(std::span<const host::EmbeddedAsset> assets) {
  host::Context context;
  context.config = {"Brevanto", BREVANTO_IDENTIFIER, BREVANTO_VERSION};
  // Plugins enter their commands' permission identifiers and grants; the capability table grants each
  // window what its pages call (the app's own commands included), and refuses the rest.
  context.permissions = {};
  windows_plugin::add_windows_permissions(context.permissions);
  audio_priority_plugin::grant_main_window(context.permissions);
  transcription_plugin::grant_main_window(context.permissions);
  search_plugin::grant_main_window(context.permissions);
  icon_plugin::grant_every_window(context.permissions);
  permissions_plugin::grant_every_window(context.permissions);
  overlay_plugin::grant_every_window(context.permissions);
  shortcut_plugin::grant_every_window(context.permissions);
  notification_plugin::grant_main_window(context.permissions);
  auth_plugin::grant_main_window(context.permissions);
  brevanto_plugin::grant_brevanto_commands(context.permissions);
  local_auth_plugin::grant_windows(context.permissions);
  grant_window_capabilities(context.permissions);
  context.assets = std::make_shared<host::EmbeddedAssetSource>(assets);
  return context;
}

}  // namespace brevanto
