#include "cli.hpp"

#include <sync-relay/server.hpp>
#include <sync-relay/store.hpp>

#include <async/runtime.hpp>
#include <tracing/log_subscriber.hpp>

#include <csignal>
#include <iostream>

namespace sync_relay_cli {

const char* const kUsage =
    "Usage:\n"
    "  brevanto-sync-relay serve --data <dir> [--listen <address>:<port>] [--tls-cert <pem> --tls-key <pem>]\n"
    "                            [--changes]\n"
    "  brevanto-sync-relay account add --data <dir> [--id <uuid>] [--label <text>]\n"
    "  brevanto-sync-relay account list --data <dir>\n"
    "  brevanto-sync-relay account remove --data <dir> <id>\n"
    "  brevanto-sync-relay --version\n";

namespace {

using Unexpected = std::unexpected<std::string>;

// The options after the command words: each "--name value" pair, and the words that are no option.
struct Options {
  std::vector<std::pair<std::string, std::string>> named;
  std::vector<std::string> words;
};

// `flags` are options that take no value.
std::expected<Options, std::string> read_options(const std::vector<std::string>& args, std::size_t from,
                                                 const std::vector<std::string>& allowed,
                                                 const std::vector<std::string>& flags = {}) {
  Options options;
  for (std::size_t i = from; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (!arg.starts_with("--")) {
      options.words.push_back(arg);
      continue;
    }
    const auto name = arg.substr(2);
    const bool flag = std::find(flags.begin(), flags.end(), name) != flags.end();
    if (!flag && std::find(allowed.begin(), allowed.end(), name) == allowed.end())
      return Unexpected("The option " + arg + " is not known here.");
    for (const auto& [seen, value] : options.named)
      if (seen == name) return Unexpected("The option " + arg + " was given twice.");
    if (flag) {
      options.named.emplace_back(name, "");
      continue;
    }
    if (i + 1 >= args.size()) return Unexpected("The option " + arg + " needs a value.");
    options.named.emplace_back(name, args[++i]);
  }
  return options;
}

std::optional<std::string> option(const Options& options, std::string_view name) {
  for (const auto& [seen, value] : options.named)
    if (seen == name) return value;
  return std::nullopt;
}

std::expected<std::string, std::string> data_folder(const Options& options) {
  auto data = option(options, "data");
  if (!data || data->empty()) return Unexpected("Say where the relay keeps its data with --data <dir>.");
  return *data;
}

std::expected<void, std::string> read_listen(std::string_view text, Serve& serve) {
  const auto colon = text.rfind(':');
  const auto bad = Unexpected("The listen address must be <address>:<port>, such as 127.0.0.1:8787 or [::1]:8787.");
  if (colon == std::string_view::npos || colon == 0) return bad;
  auto host = text.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']') || host.size() < 3) return bad;
    host = host.substr(1, host.size() - 2);
  }
  const auto port = sync_relay::parse_sequence(text.substr(colon + 1));
  if (!port || *port > 65535) return Unexpected("The port must be a number from 0 to 65535.");
  serve.host = std::string(host);
  serve.port = static_cast<std::uint16_t>(*port);
  return {};
}

std::expected<Command, std::string> parse_serve(const std::vector<std::string>& args) {
  auto options = read_options(args, 1, {"data", "listen", "tls-cert", "tls-key"}, {"changes"});
  if (!options) return Unexpected(options.error());
  if (!options->words.empty()) return Unexpected("serve takes no word " + options->words.front() + ".");
  Serve serve;
  auto data = data_folder(*options);
  if (!data) return Unexpected(data.error());
  serve.data = *data;
  if (auto listen = option(*options, "listen"))
    if (auto read = read_listen(*listen, serve); !read) return Unexpected(read.error());
  serve.tls_cert = option(*options, "tls-cert");
  serve.tls_key = option(*options, "tls-key");
  serve.changes = option(*options, "changes").has_value();
  if (serve.tls_cert.has_value() != serve.tls_key.has_value())
    return Unexpected("Give both --tls-cert and --tls-key, or neither.");
  if (!serve.tls_cert && serve.host != "127.0.0.1" && serve.host != "::1")
    return Unexpected("Without a certificate the relay listens on loopback only (127.0.0.1 or [::1]).");
  return serve;
}

std::expected<Command, std::string> parse_account(const std::vector<std::string>& args) {
  if (args.size() < 2) return Unexpected("Say what to do with accounts: add, list or remove.");
  const auto& what = args[1];
  if (what == "add") {
    auto options = read_options(args, 2, {"data", "id", "label"});
    if (!options) return Unexpected(options.error());
    if (!options->words.empty()) return Unexpected("account add takes no word " + options->words.front() + ".");
    auto data = data_folder(*options);
    if (!data) return Unexpected(data.error());
    return AccountAdd{*data, option(*options, "id"), option(*options, "label").value_or("")};
  }
  if (what == "list") {
    auto options = read_options(args, 2, {"data"});
    if (!options) return Unexpected(options.error());
    if (!options->words.empty()) return Unexpected("account list takes no word " + options->words.front() + ".");
    auto data = data_folder(*options);
    if (!data) return Unexpected(data.error());
    return AccountList{*data};
  }
  if (what == "remove") {
    auto options = read_options(args, 2, {"data"});
    if (!options) return Unexpected(options.error());
    if (options->words.size() != 1) return Unexpected("Say which account to remove by its id.");
    auto data = data_folder(*options);
    if (!data) return Unexpected(data.error());
    return AccountRemove{*data, options->words.front()};
  }
  return Unexpected("There is no account command " + what + ": use add, list or remove.");
}

std::string base_url(const Serve& serve, std::uint16_t port) {
  const auto host = serve.host.find(':') != std::string::npos ? "[" + serve.host + "]" : serve.host;
  return (serve.tls_cert ? "https://" : "http://") + host + ":" + std::to_string(port);
}

int fail(const std::string& message) {
  std::cerr << message << "\n";
  return 1;
}

int run_serve(const Serve& serve) {
  // SIGTERM and SIGINT are taken by sigwait below, on this thread; the runtime's threads inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Request lines (and failures) on standard error, at the level BREVANTO_LOG names ("info" by default).
  base::log::set_subscriber(std::make_shared<tracing::LogSubscriber>(tracing::LogSubscriberOptions{
      .filter = tracing::LogFilter::from_environment(),
      .console = stderr,
      .console_colour = tracing::console_colour_for(stderr)}));

  auto store = sync_relay::Store::open(serve.data);
  if (!store) return fail(store.error());
  sync_relay::Relay relay(**store);
  sync_relay::Server server(relay);
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  std::optional<sync_relay::TlsFiles> tls;
  if (serve.tls_cert) tls = sync_relay::TlsFiles{*serve.tls_cert, *serve.tls_key};
  auto bound = runtime.block_on(server.listen(serve.host, serve.port, tls));
  if (!bound) return fail(bound.error());
  relay.set_base_url(base_url(serve, *bound), tls.has_value());
  relay.set_changes(serve.changes);
  std::cout << "listening on " << relay.base_url() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  runtime.block_on(server.stop());
  runtime.shutdown();
  return 0;
}

}  // namespace

std::expected<Command, std::string> parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return Unexpected("Say which command to run.");
  if (args.size() == 1 && args[0] == "--version") return ShowVersion{};
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "help")) return ShowHelp{};
  if (args[0] == "serve") return parse_serve(args);
  if (args[0] == "account") return parse_account(args);
  return Unexpected("There is no command " + args[0] + ".");
}

int run(const Command& command) {
  if (std::holds_alternative<ShowVersion>(command)) {
    std::cout << "brevanto-sync-relay " << BREVANTO_VERSION << "\n";
    return 0;
  }
  if (std::holds_alternative<ShowHelp>(command)) {
    std::cout << kUsage;
    return 0;
  }
  if (const auto* serve = std::get_if<Serve>(&command)) return run_serve(*serve);
  const std::string data = std::visit(
      [](const auto& c) -> std::string {
        if constexpr (requires { c.data; }) return c.data;
        return {};
      },
      command);
  auto store = sync_relay::Store::open(data);
  if (!store) return fail(store.error());
  if (const auto* add = std::get_if<AccountAdd>(&command)) {
    auto account = (*store)->add_account(add->id, add->label);
    if (!account) return fail(account.error());
    std::cout << "id " << account->id << "\ntoken " << account->token << "\n"
              << "The token is shown only now: keep it for the computers of this account.\n";
    return 0;
  }
  if (std::holds_alternative<AccountList>(command)) {
    auto accounts = (*store)->list_accounts();
    if (!accounts) return fail(accounts.error());
    for (const auto& account : *accounts)
      std::cout << account.id << "\t" << account.created_at << "\t" << account.label << "\n";
    return 0;
  }
  const auto& remove = std::get<AccountRemove>(command);
  auto removed = (*store)->remove_account(remove.id);
  if (!removed) return fail(removed.error());
  if (!*removed) return fail("There is no account " + remove.id + ".");
  std::cout << "removed " << remove.id << "\n";
  return 0;
}

}  // namespace sync_relay_cli
