#include "host/stock.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>

namespace host::stock {

Plugin process_plugin() {
  Plugin plugin;
  plugin.name = "process";
  plugin.commands.add("exit", {"code"}, [](const Call& call, std::int32_t code) { call.app.exit(code); });
  plugin.commands.add("restart", {}, [](const Call& call) { call.app.restart(); });
  return plugin;
}

namespace {

utsname uname_info() {
  utsname info{};
  ::uname(&info);
  return info;
}

}  // namespace

Plugin os_plugin() {
  Plugin plugin;
  plugin.name = "os";
  plugin.commands.add("platform", {}, [](const Call&) { return std::string("linux"); });
  plugin.commands.add("family", {}, [](const Call&) { return std::string("unix"); });
  plugin.commands.add("arch", {}, [](const Call&) { return std::string(uname_info().machine); });
  plugin.commands.add("version", {}, [](const Call&) { return std::string(uname_info().release); });
  plugin.commands.add("hostname", {}, [](const Call&) { return std::string(uname_info().nodename); });
  plugin.commands.add("locale", {}, [](const Call&) -> std::optional<std::string> {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (!value || !*value || std::string_view(value) == "C" || std::string_view(value) == "POSIX") continue;
      std::string locale(value);
      locale = locale.substr(0, locale.find_first_of(".@"));
      for (auto& c : locale)
        if (c == '_') c = '-';
      return locale;
    }
    return std::nullopt;
  });
  return plugin;
}

}  // namespace host::stock
