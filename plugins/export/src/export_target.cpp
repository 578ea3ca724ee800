#include "export-plugin/export_target.hpp"

#include <storage/atomic_write.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace export_plugin {

namespace fs = std::filesystem;

namespace {

// The real path as far as it exists (links followed), the rest as written, without a trailing "/".
fs::path real_path(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) real = path.lexically_normal();
  if (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
  return real;
}

bool is_within(const fs::path& path, const fs::path& root) {
  const auto [in_root, in_path] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return in_root == root.end();
}

bool has_pdf_extension(const fs::path& path) {
  std::string extension = path.extension().string();
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension == ".pdf";
}

// An existing entry that an export may replace when the user chose it: a PDF (and a folder, which the
// write itself refuses with the system's text). Whatever else is there stays.
bool replaceable(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return true;  // nothing there, or the write will say why
  if (S_ISDIR(info.st_mode)) return true;
  if (!S_ISREG(info.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  char head[5] = {};
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof head) && std::string_view(head, sizeof head) == "%PDF-";
}

// How many numbered names an export tries before it says the name is taken.
constexpr std::size_t kNumberedNames = 1000;

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::unexpected<std::string> refused(std::string why) { return std::unexpected("Export refused: " + std::move(why)); }

}  // namespace

std::optional<fs::path> export_folder_from_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) return std::nullopt;
  const auto general = settings.find("general");
  if (general == settings.end() || !general->is_object()) return std::nullopt;
  const auto folder = general->find("export_directory");
  if (folder == general->end() || !folder->is_string()) return std::nullopt;
  fs::path kept(folder->get<std::string>());
  if (!kept.is_absolute()) return std::nullopt;
  return kept;
}

bool directly_in_export_folder(const fs::path& export_folder, const fs::path& target) {
  return target.has_filename() && !target.filename().native().starts_with('.') &&
         target.parent_path() == real_path(export_folder);
}

std::expected<ExportTarget, std::string> resolve_export_target(std::string_view text, const ExportFolders& folders) {
  const fs::path path(text);
  const std::optional<fs::path> export_folder =
      folders.export_folder ? std::optional(real_path(*folders.export_folder)) : std::nullopt;
  if (!path.is_absolute()) {
    return refused(in_quotes(text) + " is not a full path. PDFs are saved " +
                   (export_folder ? "in the export folder, " + in_quotes(export_folder->string()) + ", or " : std::string()) +
                   "where you choose in the save dialog.");
  }
  if (!path.has_filename() || !has_pdf_extension(path)) {
    return refused(in_quotes(text) + " is not the name of a PDF file: the name must end in \".pdf\".");
  }
  const fs::path target = real_path(path.parent_path()) / path.filename();
  if (is_within(target, real_path(folders.data_folder))) {
    return refused(in_quotes(text) + " is inside the app's own data folder, which an export never writes to. Choose a folder outside it.");
  }
  const SaveChoice choice = folders.chosen ? folders.chosen(path) : SaveChoice::none;
  if (choice == SaveChoice::none && !(export_folder && directly_in_export_folder(*export_folder, target))) {
    if (!export_folder) {
      return refused(in_quotes(text) +
                     " was not chosen in the save dialog, and no export folder is kept. Export again and choose the place in the dialog.");
    }
    return refused(in_quotes(text) + " is not in the export folder, " + in_quotes(export_folder->string()) +
                   ", and was not chosen in the save dialog. Export again and choose the place in the dialog.");
  }
  if (choice != SaveChoice::this_file) return ExportTarget{.path = target, .replace = false};
  if (!replaceable(target)) {
    return refused(in_quotes(text) + " already exists and is not a PDF; it was left as it is. Choose another name.");
  }
  return ExportTarget{.path = target, .replace = true};
}

std::string numbered_name(const fs::path& name, std::size_t index) {
  if (index == 0) return name.string();
  return name.stem().string() + " (" + std::to_string(index + 1) + ")" + name.extension().string();
}

std::expected<fs::path, storage::IoError> write_export_file(const ExportTarget& target, std::string_view bytes) {
  if (target.replace) {
    auto written = storage::write_file_atomic(target.path, bytes, {.create_parents = false});
    if (!written) return std::unexpected(std::move(written.error()));
    return target.path;
  }
  const fs::path name = target.path.filename();
  return storage::write_new_file_atomic(target.path.parent_path(), [&](std::size_t index) { return numbered_name(name, index); },
                                        kNumberedNames, bytes);
}

std::expected<fs::path, std::string> folder_to_keep(const fs::path& chosen_folder, const fs::path& data_folder) {
  const fs::path folder = real_path(chosen_folder);
  if (is_within(folder, real_path(data_folder))) {
    return std::unexpected("The folder " + in_quotes(folder.string()) +
                           " is inside the app's own data folder, so it cannot be the export folder. Choose another folder.");
  }
  return folder;
}

}  // namespace export_plugin
