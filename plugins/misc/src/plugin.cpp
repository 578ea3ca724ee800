#include "misc-plugin/plugin.hpp"

#include "misc-plugin/device.hpp"
#include "misc-plugin/fingerprint.hpp"

#include <buffer/markdown.hpp>
#include <host/call.hpp>

namespace misc_plugin {

host::Plugin init_misc_plugin() {
  host::Plugin plugin;
  plugin.name = "misc";
  plugin.commands
      .add("get_device_info", {"locale"},
           [](const host::Call& call, std::optional<std::string> locale) -> host::Task<DeviceInfo> {
             co_return device_info(call.app.config().version, std::move(locale));
           },
           "Platform, architecture, memory, operating system, versions and the caller's locale.")
      .add("get_git_hash", {},
           [](const host::Call&) -> host::Task<std::string> { co_return build_hash(); },
           "The commit the build was made from.")
      .add("get_fingerprint", {},
           [](const host::Call& call) -> host::Task<std::string> {
             co_return device_fingerprint(call.app.config().identifier);
           },
           "The stable identifier of this device for the cloud services.")
      .add("get_process_memory_bytes", {},
           [](const host::Call&) -> host::Task<std::expected<std::uint64_t, std::string>> {
             co_return process_memory_bytes();
           },
           "The resident memory of the application's process in bytes.")
      .add("opinionated_md_to_html", {"text"},
           [](const host::Call&, std::string text) -> host::Task<std::expected<std::string, std::string>> {
             auto html = buffer::opinionated_md_to_html(text);
             if (!html) co_return std::unexpected(html.error().to_string());
             co_return std::move(*html);
           },
           "Markdown as sanitised HTML in the house style, with in-app mention links.");
  return plugin;
}

}  // namespace misc_plugin
