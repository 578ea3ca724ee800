#include "embedded_cli.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <base/log.hpp>
#include <platform/dirs.hpp>
#include <platform/user_path.hpp>

#include "utf8_text.hpp"

namespace brevanto {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "corvane_desktop_lib";

std::string os_error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::unexpected<EmbeddedCliError> fail(std::string message) {
  return std::unexpected(EmbeddedCliError{std::move(message)});
}

EmbeddedCliStatus status_of(std::string_view command_name, const fs::path& install_path, EmbeddedCliState state,
                            std::string details) {
  return EmbeddedCliStatus{true, std::string(command_name), path_text(install_path), state, std::move(details)};
}

// Whether the directory of `install_path` is on the user's PATH, or why that cannot be told.
std::expected<bool, EmbeddedCliError> install_dir_on_path(const fs::path& install_path) {
  const fs::path dir = install_path.parent_path();
  if (dir.empty()) return fail("The CLI install directory is invalid.");
  return platform::path_list_contains(platform::read_user_path(), dir);
}

fs::path sibling(const fs::path& target, std::string_view suffix) {
  return target.parent_path() / ("." + target.filename().native() + std::string(suffix));
}

// A new file at `to` (which must not exist; a link there is not followed) with the content of
// `from`, executable by everyone and writable by the owner only, flushed to disk.
std::error_code copy_to_new_file(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {errno, std::generic_category()};
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return {error, std::generic_category()};
  }
  std::error_code result;
  std::array<char, 64 * 1024> buffer;
  while (!result) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) result = {errno, std::generic_category()};
    if (got <= 0) break;
    for (ssize_t written = 0; written < got && !result;) {
      const ssize_t put = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) result = {errno, std::generic_category()};
      else written += put;
    }
  }
  if (!result && ::fsync(out) != 0) result = {errno, std::generic_category()};
  if (::close(out) != 0 && !result) result = {errno, std::generic_category()};
  ::close(in);
  return result;
}

}  // namespace

std::string_view cli_resource_name() {
#if defined(__x86_64__)
  return "corvane-cli-x86_64-unknown-linux-gnu";
#elif defined(__aarch64__)
  return "corvane-cli-aarch64-unknown-linux-gnu";
#else
#error "no command-line tool resource name for this architecture"
#endif
}

std::string cli_command_name(std::string_view bundle_identifier) {
  if (bundle_identifier == "ai.theosme.brevanto.dev") return "corvane-dev";
  if (bundle_identifier == "ai.theosme.brevanto.nightly") return "corvane-nightly";
  if (bundle_identifier == "ai.theosme.brevanto.staging") return "corvane-staging";
  return "corvane";
}

std::optional<fs::path> cli_install_path(std::string_view command_name) {
  auto dir = platform::user_bin_dir();
  if (!dir) return std::nullopt;
  return *dir / command_name;
}

CliResourceLocations cli_resource_locations() {
  CliResourceLocations locations;
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && executable.has_parent_path()) {
    locations.executable_dir = executable.parent_path();
    locations.resource_dir = executable.parent_path().parent_path() / "lib" / "brevanto";
  }
#ifdef BREVANTO_CLI_DEVELOPMENT_DIR
  // Only development builds look into the source tree; a release build must never install
  // whatever file happens to sit at a path fixed when it was built.
  locations.development_dir = fs::path(BREVANTO_CLI_DEVELOPMENT_DIR);
#endif
  return locations;
}

std::optional<fs::path> find_cli_resource(const CliResourceLocations& locations) {
  std::error_code ec;
  if (locations.executable_dir) {
    fs::path beside = *locations.executable_dir / "corvane-cli";
    if (fs::is_regular_file(beside, ec)) return beside;
  }
  if (locations.resource_dir) {
    fs::path bundled = *locations.resource_dir / "cli" / cli_resource_name();
    if (fs::exists(bundled, ec)) return bundled;
  }
  if (locations.development_dir) {
    fs::path dev = *locations.development_dir / "resources" / "cli" / cli_resource_name();
    if (fs::exists(dev, ec)) return dev;
  }
  return std::nullopt;
}

EmbeddedCliStatus inspect_cli_install(std::string_view command_name, const fs::path& install_path) {
  const std::string shown = path_text(install_path);
  struct stat info {};
  if (::lstat(install_path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT) {
      return status_of(command_name, install_path, EmbeddedCliState::missing,
                       "Install the command at " + shown + " and add it to your user PATH.");
    }
    return status_of(command_name, install_path, EmbeddedCliState::conflict,
                     "Failed to inspect " + shown + ": " + os_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    return status_of(command_name, install_path, EmbeddedCliState::conflict,
                     "Another file already exists at " + shown + ".");
  }
  auto on_path = install_dir_on_path(install_path);
  if (!on_path) {
    base::log::warn(kLogTarget, "failed_to_check_windows_cli_path", {{"error", on_path.error().message}});
  }
  if (on_path && *on_path) {
    return status_of(command_name, install_path, EmbeddedCliState::installed,
                     "Installed at " + shown + " and available in new terminals.");
  }
  return status_of(command_name, install_path, EmbeddedCliState::missing,
                   "Install the command at " + shown + " and add it to your user PATH.");
}

std::expected<void, EmbeddedCliError> replace_cli_file(const fs::path& resource, const fs::path& target) {
  const fs::path dir = target.parent_path();
  if (dir.empty()) return fail("The CLI install directory is invalid.");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Could not create " + path_text(dir) + ": " + ec.message());
  if (!target.has_filename()) return fail("The CLI install path is invalid.");

  const fs::path temporary = sibling(target, ".tmp-" + std::to_string(::getpid()));
  fs::remove(temporary, ec);  // a file or link left by an earlier attempt; links are not followed
  if (ec) return fail("Could not prepare the CLI update at " + path_text(temporary) + ": " + ec.message());
  // A partly written temporary file stays; the next installation removes it above.
  if (const auto copy_error = copy_to_new_file(resource, temporary)) {
    return fail("Could not copy the bundled CLI to " + path_text(temporary) + ": " + copy_error.message());
  }

  const fs::path previous = sibling(target, ".old");
  fs::remove(previous, ec);
  bool moved_aside = false;
  if (fs::exists(target, ec)) {
    fs::rename(target, previous, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return fail("Could not replace the CLI at " + path_text(target) + ": " + ec.message());
    }
    moved_aside = true;
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    if (moved_aside) fs::rename(previous, target, ignored);
    return fail("Could not install the CLI at " + path_text(target) + ": " + ec.message());
  }
  fs::remove(previous, ec);  // may stay until the next installation removes it
  return {};
}

std::expected<void, EmbeddedCliError> add_to_user_path(const fs::path& target) {
  // Other systems keep a per-user PATH that the installer appends to and then announce the change
  // to running programs. Here the login shell builds the PATH (Debian's ~/.profile adds ~/.local/bin
  // when it exists), and the user's shell files are not ours to edit.
  const auto on_path = install_dir_on_path(target);
  if (!on_path) return std::unexpected(on_path.error());
  if (!*on_path) {
    base::log::info(kLogTarget, "cli_install_dir_not_on_path", {{"dir", path_text(target.parent_path())}});
  }
  return {};
}

EmbeddedCliStatus embedded_cli_status(std::string_view bundle_identifier, const CliResourceLocations& locations) {
  const std::string command_name = cli_command_name(bundle_identifier);
  const auto install_path = cli_install_path(command_name);
  if (!install_path) {
    return EmbeddedCliStatus{false, command_name, "", EmbeddedCliState::unsupported,
                             "Brevanto could not find your local application data directory."};
  }
  if (!find_cli_resource(locations)) {
    return status_of(command_name, *install_path, EmbeddedCliState::resource_missing,
                     "The CLI is not included in this build of Brevanto.");
  }
  return inspect_cli_install(command_name, *install_path);
}

std::expected<EmbeddedCliStatus, EmbeddedCliError> install_embedded_cli(std::string_view bundle_identifier,
                                                                        const CliResourceLocations& locations) {
  // The temporary file is named after the process, so two installations at once would share it.
  static std::mutex installing;
  std::lock_guard lock(installing);

  EmbeddedCliStatus status = embedded_cli_status(bundle_identifier, locations);
  switch (status.state) {
    case EmbeddedCliState::unsupported:
    case EmbeddedCliState::resource_missing:
      return status;
    case EmbeddedCliState::conflict:
      return fail("Another file already exists at " + status.install_path +
                  ". Move it before installing the Brevanto CLI.");
    case EmbeddedCliState::installed:
    case EmbeddedCliState::missing:
      break;
  }
  const auto resource = find_cli_resource(locations);
  if (!resource) return fail("The bundled CLI could not be found.");
  // The path itself, not the status's text of it, which may have lost bytes that are not UTF-8.
  const auto install_path = cli_install_path(status.command_name);
  if (!install_path) return status;
  if (auto replaced = replace_cli_file(*resource, *install_path); !replaced) return std::unexpected(replaced.error());
  if (auto added = add_to_user_path(*install_path); !added) return std::unexpected(added.error());
  return inspect_cli_install(status.command_name, *install_path);
}

}  // namespace brevanto
