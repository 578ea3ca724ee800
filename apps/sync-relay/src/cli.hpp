#pragma once
// The command line of brevanto-sync-relay: the words read into a command, or a sentence for the user.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sync_relay_cli {

struct Serve {
  std::string data;
  std::string host = "127.0.0.1";
  std::uint16_t port = 8787;
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  bool changes = false;  // serve the sync extension's change records (and offer the token mode)
};
struct AccountAdd {
  std::string data;
  std::optional<std::string> id;
  std::string label;
};
struct AccountList {
  std::string data;
};
struct AccountRemove {
  std::string data;
  std::string id;
};
struct ShowVersion {};
struct ShowHelp {};

using Command = std::variant<Serve, AccountAdd, AccountList, AccountRemove, ShowVersion, ShowHelp>;

std::expected<Command, std::string> parse_command_line(const std::vector<std::string>& args);
extern const char* const kUsage;

// Runs the command; the exit status.
int run(const Command& command);

}  // namespace sync_relay_cli
