#pragma once
// One command call from a page: the addressed command, its JSON arguments, the calling window and the
// responder through which it is answered exactly once.
#include "host/app_handle.hpp"

#include <json/read.hpp>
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
  // Answers with JSON text already written (a typed result keeps its declared key order that way).
  void resolve_text(std::string json_text) const;
  void reject(nlohmann::json error) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The arguments of a call: the JSON object the page sent, read by libs/json's rules, with its members
// in their order and a repeated key kept, so that the argument's reader can refuse it.
class CallArgs {
 public:
  CallArgs();  // {}
  CallArgs(const nlohmann::json& value);  // NOLINT: in-process callers pass parsed values
  explicit CallArgs(json::Content content) : content_(std::move(content)) {}

  bool is_object() const { return content_.kind == json::Content::Kind::map; }
  // The value under `key`, none when absent; `repeated` tells that the key occurs more than once.
  const json::Content* find(std::string_view key, bool& repeated) const;

 private:
  json::Content content_;
};

struct Call {
  std::string addressed;  // as the page sent it: "plugin:<name>|<command>" or a bare app command
  std::string command;    // the command name within its plugin (the bare name for app commands)
  CallArgs args;          // a JSON object
  AppHandle app;
  std::shared_ptr<Page> page;
  Responder responder;

  // The label of the calling window.
  const std::string& window_label() const;
};

}  // namespace host
