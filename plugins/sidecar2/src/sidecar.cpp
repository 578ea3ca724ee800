#include "sidecar2-plugin/sidecar.hpp"

#include <base/utf8.hpp>
#include <platform/dirs.hpp>

namespace sidecar2_plugin {

namespace fs = std::filesystem;

std::string SidecarError::to_string() const {
  switch (kind) {
    case Kind::Io: return io.message();
    case Kind::BinaryNotFound: return "Sidecar binary not found";
    case Kind::SidecarCreationFailed: return "Sidecar creation failed: " + message;
  }
  return message;
}

platform::ProcessSpec SidecarCommand::process_spec() const {
  platform::ProcessSpec spec;
  spec.argv.push_back(program.string());
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.working_dir = working_dir;
  spec.null_stdin = true;
  spec.stdout_to = platform::Output::pipe;
  spec.stderr_to = platform::Output::pipe;
  return spec;
}

namespace {

std::expected<fs::path, std::string> current_exe() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("failed to get current exe: " + error.message());
  return path;
}

// The program of exactly that name in `dir`, as a regular file (a link to one counts).
std::expected<fs::path, std::string> lookup_in(std::string_view name, const fs::path& dir) {
  const auto path = dir / fs::path(std::string(name));
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) return std::unexpected("no program named " + std::string(name) + " in " + dir.string());
  return path;
}

// The path itself, not what it leads to; a failure to tell counts as no link.
bool is_symbolic_link(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return !error && fs::is_symlink(status);
}

}  // namespace

std::expected<fs::path, std::string> resolve_sidecar_path(std::string_view name, const fs::path& executable) {
  std::error_code error;
  const auto target = fs::canonical(executable, error);
  if (error) return std::unexpected("failed to resolve symlink: " + error.message());
  const auto dir = target.parent_path();
  if (dir.empty()) return std::unexpected(std::string("failed to get exe parent directory"));
  fs::directory_iterator entries(dir, error);
  if (error) return std::unexpected("failed to read exe directory: " + error.message());
  const std::string prefix = std::string(name) + "-";
  std::optional<fs::path> candidate;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::string file_name = entries->path().filename().native();
    if (!base::is_valid_utf8(file_name) || !file_name.starts_with(prefix)) continue;
    candidate = entries->path();
    break;
  }
  if (!candidate) return std::unexpected("sidecar '" + std::string(name) + "' not found in " + dir.string());
  const auto status = fs::symlink_status(*candidate, error);
  if (error) return std::unexpected("failed to get sidecar metadata: " + error.message());
  if (fs::is_symlink(status)) return std::unexpected(std::string("sidecar binary is a symlink"));
  return *candidate;
}

std::expected<SidecarCommand, SidecarError> sidecar(std::string_view name, const SidecarPlaces& places) {
  const auto home = places.home ? places.home : platform::home_dir();
  if (!home) return std::unexpected(SidecarError::creation_failed("Could not find home directory"));
  const auto executable = places.executable ? std::expected<fs::path, std::string>(*places.executable) : current_exe();

  std::expected<fs::path, std::string> found = std::unexpected(std::string());
  if (places.lookup_dir) found = lookup_in(name, *places.lookup_dir);
  else if (executable) found = lookup_in(name, executable->parent_path());
  else found = std::unexpected(executable.error());
  if (found) return SidecarCommand{*found, {}, *home};

  if (!executable || !is_symbolic_link(*executable)) return std::unexpected(SidecarError::creation_failed(found.error()));
  auto resolved = resolve_sidecar_path(name, *executable);
  if (!resolved) return std::unexpected(SidecarError::creation_failed(resolved.error()));
  return SidecarCommand{*resolved, {}, *home};
}

}  // namespace sidecar2_plugin
