#pragma once
// Programs that ship beside the executable ("sidecars", the local speech server among them), turned
// into a command ready for its arguments: the program found by name, no arguments yet, the user's home
// folder as working folder, its standard streams piped. Never looked up in PATH.
//
// The lookup takes the program of exactly that name (no suffix on Linux) from the folder of the
// running executable, which is the target of /proc/self/exe. When that fails and the executable's
// path is itself a symbolic link, the folder of its final target is listed instead and the first entry
// named "<name>-..." is taken (`resolve_sidecar_path`); one that is a link is refused.
#include <platform/child_processes.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace sidecar2_plugin {

// What the user sees: Io: the system's own text; BinaryNotFound: "Sidecar binary not found";
// SidecarCreationFailed: "Sidecar creation failed: <message>". `sidecar` reports every failure as the
// last.
struct SidecarError {
  enum class Kind { Io, BinaryNotFound, SidecarCreationFailed };
  Kind kind = Kind::SidecarCreationFailed;
  std::error_code io;    // Io: the error (its cause)
  std::string message;   // SidecarCreationFailed: why

  static SidecarError io_error(std::error_code error) { return {Kind::Io, error, {}}; }
  static SidecarError binary_not_found() { return {Kind::BinaryNotFound, {}, {}}; }
  static SidecarError creation_failed(std::string message) { return {Kind::SidecarCreationFailed, {}, std::move(message)}; }
  std::string to_string() const;
  bool operator==(const SidecarError&) const = default;
};

struct SidecarCommand {
  std::filesystem::path program;
  std::vector<std::string> args;      // empty as returned; the caller adds its own
  std::filesystem::path working_dir;  // the user's home folder

  // How it is started through platform::ProcessRegistry: argv = program then args, in the working
  // folder, output and error to pipes. The registry offers no pipe for input: the program reads
  // /dev/null there, which ends at once as an unwritten pipe closed by this side would.
  platform::ProcessSpec process_spec() const;
  bool operator==(const SidecarCommand&) const = default;
};

// Where a lookup looks; every member defaults to the running process's own.
struct SidecarPlaces {
  // The running executable's path; none: the target of /proc/self/exe. A test gives a symbolic link.
  std::optional<std::filesystem::path> executable;
  // The folder the lookup takes the program from; none: the executable's folder.
  std::optional<std::filesystem::path> lookup_dir;
  // The working folder; none: the user's home folder (platform::home_dir).
  std::optional<std::filesystem::path> home;
};

// The command of sidecar `name` (no folder, no suffix: "velmor-sidecar-stt").
std::expected<SidecarCommand, SidecarError> sidecar(std::string_view name, const SidecarPlaces& places = {});

// The fallback's search, in the folder of the final target of `executable` (every link followed): the
// first entry, in listing order, whose UTF-8 name begins with "<name>-"; a first match that is itself
// a symbolic link is refused. The error is the message of the step that failed.
std::expected<std::filesystem::path, std::string> resolve_sidecar_path(std::string_view name,
                                                                       const std::filesystem::path& executable);

}  // namespace sidecar2_plugin
