// The fault proxy of libs/test-support for the end-to-end tests: `e2e_fault_proxy <upstream base URL>`
// prints "listening on <url>" once bound, then takes one line per command on standard input:
//   add <method|*> <path> [times=<n>] <action> [arguments]   a rule; answered "ok <rule id>"
//     <path> is a path prefix ("/witness/"), or "~" and a regular expression the whole path must match
//     actions: answer <status> [retry-after=<value>] [body=<text to the end of the line>]
//              drop | cut <bytes> | stall | delay <milliseconds> | oversize [<bytes>]
//              add-key <key> <JSON value to the end of the line> | set-head <sequence>
//              empty-initialized-at | alter-payload <event index> [rehash] | swap-payloads <index> <index>
//              replay [<index of the earlier reply>]
//              alter-sealed-payloads <table>
//              set-row-payloads <table> <JSON object of key text to payload, to the end of the line>
//   remove <rule id>   lifts the rule (stalled requests go on); "ok"
//   clear              lifts every rule; "ok"
//   requests           "ok " and a JSON array of every request so far: {"method","target","body"}
// Anything else is answered "error <what was wrong>". The proxy stops when standard input closes.
#include <test-support/fault_proxy.hpp>

#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

using test_support::FaultProxy;
namespace edits = test_support::witness_edits;

std::uint64_t number(const std::string& word, const char* what) {
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) {
    throw std::invalid_argument(std::string("expected a number for ") + what + ", got \"" + word + "\"");
  }
  return std::stoull(word);
}

// What is left of the line after the words read so far, without its first space.
std::string rest_of(std::istringstream& words) {
  std::string rest;
  std::getline(words, rest);
  if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
  return rest;
}

FaultProxy::Action parse_action(const std::string& name, std::istringstream& words) {
  std::string word;
  if (name == "answer") {
    words >> word;
    FaultProxy::Answer answer{.status = static_cast<unsigned>(number(word, "the status"))};
    while (words >> word) {
      if (word.starts_with("retry-after=")) {
        answer.retry_after = word.substr(12);
      } else if (word.starts_with("body=")) {
        answer.body = word.substr(5);
        const auto more = rest_of(words);
        if (!more.empty()) answer.body += " " + more;
      } else {
        throw std::invalid_argument("unknown answer option \"" + word + "\"");
      }
    }
    return answer;
  }
  if (name == "drop") return FaultProxy::Drop{};
  if (name == "stall") return FaultProxy::Stall{};
  if (name == "cut") {
    words >> word;
    return FaultProxy::Cut{.bytes = number(word, "the bytes")};
  }
  if (name == "delay") {
    words >> word;
    return FaultProxy::Delay{.duration = std::chrono::milliseconds(number(word, "the milliseconds"))};
  }
  if (name == "oversize") {
    FaultProxy::Oversize oversize;
    if (words >> word) oversize.size = number(word, "the size");
    return oversize;
  }
  if (name == "add-key") {
    words >> word;
    if (word.empty()) throw std::invalid_argument("add-key needs a key and a JSON value");
    const auto value = nlohmann::ordered_json::parse(rest_of(words), nullptr, false);
    if (value.is_discarded()) throw std::invalid_argument("add-key needs a JSON value after the key");
    return FaultProxy::Rewrite{edits::add_key(word, value)};
  }
  if (name == "set-head") {
    words >> word;
    return FaultProxy::Rewrite{edits::set_head_sequence(number(word, "the sequence"))};
  }
  if (name == "empty-initialized-at") return FaultProxy::Rewrite{edits::empty_initialized_at()};
  if (name == "alter-payload") {
    words >> word;
    const auto index = number(word, "the event index");
    std::string rehash;
    words >> rehash;
    if (!rehash.empty() && rehash != "rehash") throw std::invalid_argument("alter-payload takes only \"rehash\" after the index");
    return FaultProxy::Rewrite{edits::alter_payload(index, rehash == "rehash")};
  }
  if (name == "swap-payloads") {
    std::string other;
    words >> word >> other;
    return FaultProxy::Rewrite{edits::swap_payloads(number(word, "the first index"), number(other, "the second index"))};
  }
  if (name == "alter-sealed-payloads") {
    words >> word;
    if (word.empty()) throw std::invalid_argument("alter-sealed-payloads needs a table");
    return FaultProxy::Rewrite{test_support::change_edits::alter_sealed_payloads(word)};
  }
  if (name == "set-row-payloads") {
    words >> word;
    const auto payloads = nlohmann::json::parse(rest_of(words), nullptr, false);
    if (word.empty() || !payloads.is_object()) throw std::invalid_argument("set-row-payloads needs a table and a JSON object");
    std::map<std::string, std::string> by_key;
    for (const auto& [pk, payload] : payloads.items()) {
      if (!payload.is_string()) throw std::invalid_argument("set-row-payloads needs a text payload for each key");
      by_key.emplace(pk, payload.get<std::string>());
    }
    return FaultProxy::Rewrite{test_support::change_edits::set_row_payloads(word, std::move(by_key))};
  }
  if (name == "replay") {
    FaultProxy::Replay replay;
    if (words >> word) replay.index = number(word, "the reply index");
    return replay;
  }
  throw std::invalid_argument("unknown action \"" + name + "\"");
}

std::string add_rule(FaultProxy& proxy, std::istringstream& words) {
  std::string method, path, word;
  words >> method >> path >> word;
  if (path.empty() || word.empty()) throw std::invalid_argument("add needs a method, a path and an action");
  FaultProxy::Match match;
  if (method != "*") match.method = method;
  if (path.starts_with('~')) {
    match.path_pattern = path.substr(1);
  } else {
    match.path_prefix = path;
  }
  if (word.starts_with("times=")) {
    match.times = number(word.substr(6), "times");
    word.clear();
    words >> word;
  }
  auto action = parse_action(word, words);
  return std::to_string(proxy.add_rule(std::move(match), std::move(action)));
}

std::string recorded(const FaultProxy& proxy) {
  auto all = nlohmann::ordered_json::array();
  for (const auto& request : proxy.requests()) {
    all.push_back({{"method", request.method}, {"target", request.target}, {"body", request.body}});
  }
  return all.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: e2e_fault_proxy <upstream base URL>\n";
    return 2;
  }
  std::optional<FaultProxy> proxy;
  try {
    proxy.emplace(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "e2e_fault_proxy: " << e.what() << "\n";
    return 1;
  }
  std::cout << "listening on " << proxy->url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    try {
      if (verb == "add") {
        const auto id = add_rule(*proxy, words);
        std::cout << "ok " << id << std::endl;
      } else if (verb == "remove") {
        std::string id;
        words >> id;
        proxy->remove_rule(number(id, "the rule id"));
        std::cout << "ok" << std::endl;
      } else if (verb == "clear") {
        proxy->clear_rules();
        std::cout << "ok" << std::endl;
      } else if (verb == "requests") {
        const auto all = recorded(*proxy);
        std::cout << "ok " << all << std::endl;
      } else {
        std::cout << "error unknown command \"" << verb << "\"" << std::endl;
      }
    } catch (const std::exception& e) {
      std::cout << "error " << e.what() << std::endl;
    }
  }
  return 0;
}
