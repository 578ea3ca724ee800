#include "download.hpp"

#include "export-plugin/plugin.hpp"

#include <async/task.hpp>
#include <base/utf8.hpp>
#include <host/asset_scope.hpp>
#include <host/call.hpp>
#include <storage/atomic_write.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace export_plugin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxDownloadName = 200;

bool ends_in_pdf(std::string_view name) {
  if (name.size() <= 4) return false;
  std::string extension(name.substr(name.size() - 4));
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".pdf";
}

// The download's folder and file, written; the file's path.
std::expected<fs::path, std::string> place_download(const fs::path& root, const std::string& name, const std::string& pdf) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error) return std::unexpected(error.message());
  auto folder = storage::create_temp_dir(root);
  if (!folder) return std::unexpected(folder.error().to_string());
  const auto file = *folder / name;
  if (auto written = storage::write_file_atomic(file, pdf, {.create_parents = false}); !written)
    return std::unexpected(written.error().to_string());
  return file;
}

}  // namespace

std::expected<std::string, std::string> download_file_name(std::string_view name) {
  const bool one_component = !name.empty() && name != "." && name != ".." &&
                             name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
  if (!one_component || !base::is_valid_utf8(name) || name.size() > kMaxDownloadName || !ends_in_pdf(name))
    return std::unexpected("Export refused: \"" + base::to_valid_utf8(name) +
                           "\" is not a PDF file name: a name of at most 200 bytes ending in \".pdf\", without folders.");
  return std::string(name);
}

void add_download_command(host::CommandTable& table, std::shared_ptr<export_core::Typesetter> typesetter) {
  table.add(
      "export_download", {"file_name", "input"},
      [typesetter](const host::Call& call, std::string file_name,
                   export_core::ExportInput input) -> host::Task<std::expected<std::string, std::string>> {
        auto name = download_file_name(file_name);
        if (!name) co_return std::unexpected(std::move(name.error()));
        auto scope = call.app.try_state<std::shared_ptr<host::AssetScope>>();
        if (!scope || !*scope) co_return std::unexpected(std::string("Downloads are not available in this window."));
        export_core::Typesetter mine = *typesetter;
        const fs::path root = typesetter->temp_root.empty() ? fs::temp_directory_path() : typesetter->temp_root;
        auto pdf = co_await typeset_pdf(std::move(input), std::move(mine));
        if (!pdf) co_return std::unexpected(pdf.error().to_string());
        auto place = [root, name = std::move(*name), pdf = std::move(*pdf)] { return place_download(root, name, pdf); };
        auto placed = co_await async::run_blocking(std::move(place));
        if (!placed) co_return std::unexpected(std::move(placed.error()));
        auto allowed = (*scope)->allow_file(*placed, root);
        if (!allowed) co_return std::unexpected(std::string("The PDF was made but could not be offered for download."));
        co_return allowed->string();
      },
      "Typesets a meeting as an A4 PDF for the page to download: the file `fileName` in a folder of its own "
      "among the app's temporary files, loadable by asset URL; answers its path.");
}

}  // namespace export_plugin
