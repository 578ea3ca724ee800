#include "host/command_table.hpp"

#include <base/log.hpp>

namespace host {

void detail::answer_panic(const Call& call, std::exception_ptr error) {
  const auto message = base::describe_exception(error);
  base::log::error("host", "command_panicked",
                   {{"command", call.addressed}, {"window", call.window_label()}, {"message", message}});
  call.responder.reject("command " + call.addressed + " panicked: " + message);
}

void CommandTable::insert(Entry entry) {
  auto name = entry.descriptor.name;
  auto [it, inserted] = entries_.insert_or_assign(name, std::move(entry));
  if (inserted) order_.push_back(std::move(name));
}

bool CommandTable::dispatch(Call&& call) const {
  auto found = entries_.find(call.command);
  if (found == entries_.end()) return false;
  found->second.run(std::move(call));
  return true;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

ApiDescriptor CommandTable::descriptor(std::string plugin) const {
  ApiDescriptor api{std::move(plugin), {}, events_};
  for (const auto& name : order_) api.commands.push_back(entries_.at(name).descriptor);
  return api;
}

}  // namespace host
