#pragma once
// One command call from a page: the addressed command, its JSON arguments, the calling window and the
// responder through which it is answered exactly once.
#include "host/app_handle.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace host {

class Page;

// Answers one call. Copies share the answer: the first resolve or reject is sent, later ones are
// ignored. A call whose every responder is dropped unanswered is rejected with
// "command <addressed command> was dropped without an answer".
class Responder {
 public:
  Responder(std::weak_ptr<Page> page, std::uint64_t id, std::string addressed_command);

  void resolve(nlohmann::json value) const;
  void reject(nlohmann::json error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Call {
  std::string addressed;  // as the page sent it: "plugin:<name>|<command>" or a bare app command
  std::string command;    // the command name within its plugin (the bare name for app commands)
  nlohmann::json args;    // a JSON object
  AppHandle app;
  std::shared_ptr<Page> page;
  Responder responder;

  // The label of the calling window.
  const std::string& window_label() const;
};

}  // namespace host
