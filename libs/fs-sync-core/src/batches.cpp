#include "fs-sync-core/batches.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include <base/utf8.hpp>
#include <base/uuid.hpp>
#include <storage/atomic_write.hpp>
#include <storage/io_error.hpp>

#include "fs-sync-core/layout.hpp"

#include "path_checks.hpp"
#include "read_file.hpp"
#include "read_pool.hpp"

namespace fs_sync_core {

namespace fs = std::filesystem;

namespace {

// The first failure of a batch; later ones are dropped.
class FirstFailure {
 public:
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }
  void set(std::string text) {
    std::lock_guard lock(mutex_);
    if (!text_) text_ = std::move(text);
    stopped_.store(true, std::memory_order_release);
  }
  std::optional<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::move(text_);
  }

 private:
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::optional<std::string> text_;
};

constexpr std::string_view kNoOwnWriteCapacity = "failed to reserve own-write tracking capacity";

std::expected<void, std::string> write_item(const VaultBatch& batch, std::size_t index) {
  const fs::path& target = batch.targets[index];
  const std::string relative = vault_relative_text(batch.canonical_base, target);
  if (!base::is_valid_utf8(relative)) return std::unexpected("path is not valid UTF-8: " + target.string());
  if (!batch.record({relative})) return std::unexpected(std::string(kNoOwnWriteCapacity));

  const fs::path parent = target.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec)
    return std::unexpected("failed to create parent directory " + parent.string() + " for " + target.string() + ": " +
                           storage::IoError::from_code(ec).to_string());

  auto text = batch.render(index);
  if (!text) return std::unexpected(batch.render_failure + target.string() + ": " + text.error());

  bool refused = false;
  storage::WriteOptions options{.create_parents = false,
                                .before_temp_created =
                                    [&](const fs::path& temp) {
                                      refused = !batch.record({vault_relative_text(batch.canonical_base, temp)});
                                      return !refused;
                                    },
                                .sync_directory = false};  // once per directory and chunk, below
  auto written = storage::write_file_atomic(target, *text, options);
  if (!written) {
    if (refused) return std::unexpected(std::string(kNoOwnWriteCapacity));
    return std::unexpected("failed to write " + target.string() + ": " + written.error().to_string());
  }
  (void)batch.record({relative});
  return {};
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> resolve_batch_targets(const fs::path& canonical_base,
                                                                        const std::vector<std::string>& paths,
                                                                        std::string_view what) {
  std::vector<fs::path> targets;
  targets.reserve(paths.size());
  for (const auto& path : paths) {
    auto resolved = resolve_vault_path(canonical_base, path, VaultPathKind::file);
    if (!resolved)
      return std::unexpected("failed to resolve " + std::string(what) + " path " + path + ": " +
                             resolved.error().to_string());
    targets.push_back(std::move(*resolved));
  }
  return targets;
}

std::expected<void, std::string> write_vault_batch(const VaultBatch& batch) {
  FirstFailure failure;
  for (std::size_t start = 0; start < batch.targets.size() && !failure.stopped(); start += kWriteChunkSize) {
    const std::size_t count = std::min(kWriteChunkSize, batch.targets.size() - start);
    std::vector<char> renamed(count, 0);
    parallel_for_each_index(count, [&](std::size_t i) {
      if (failure.stopped()) return;
      try {
        if (auto written = write_item(batch, start + i); !written) failure.set(std::move(written.error()));
        else renamed[i] = 1;
      } catch (const std::exception& error) {
        failure.set("failed to write " + batch.targets[start + i].string() + ": " + error.what());
      }
    });
    // The renames made durable: each directory written into flushed once.
    std::set<fs::path> dirs;
    for (std::size_t i = 0; i < count; ++i)
      if (renamed[i]) dirs.insert(batch.targets[start + i].parent_path());
    std::vector<fs::path> unique(dirs.begin(), dirs.end());
    parallel_for_each_index(unique.size(), [&](std::size_t i) { storage::sync_directory(unique[i]); });
  }
  if (auto text = failure.take()) return std::unexpected(std::move(*text));
  return {};
}

std::expected<std::string, std::string> to_pretty_sorted_json(const nlohmann::json& value) {
  // nlohmann's objects are std::maps of std::string keys: their members already come in byte order.
  try {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string("JSON serialize: ") + error.what());
  }
}

std::map<std::string, frontmatter::ParsedDocument> read_uuid_markdown_documents(const fs::path& canonical_base,
                                                                                const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> files;  // stem, path
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    const auto status = it->status(status_ec);  // links followed
    if (status_ec || !fs::is_regular_file(status)) continue;
    const std::string name = it->path().filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.compare(dot, std::string::npos, ".md") != 0) continue;
    std::string stem = name.substr(0, dot);
    if (!base::is_valid_utf8(stem) || !base::is_uuid_text(stem)) continue;
    if (it->is_symlink(status_ec)) {
      const auto real = fs::canonical(it->path(), status_ec);
      if (status_ec || !lies_in_vault_folder(canonical_base, real, VaultPathKind::file)) continue;
    }
    files.emplace_back(std::move(stem), it->path());
  }

  std::vector<std::optional<frontmatter::ParsedDocument>> parsed(files.size());
  parallel_for_each_index(files.size(), [&](std::size_t i) {
    try {
      auto text = read_small_text_file(files[i].second);
      if (!text) return;
      auto document = frontmatter::parse_frontmatter_document(*text);
      if (document) parsed[i] = std::move(*document);
    } catch (...) {
      // Out of memory for this file: it is left out like an unreadable one.
    }
  });
  std::map<std::string, frontmatter::ParsedDocument> documents;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (parsed[i]) documents.insert_or_assign(std::move(files[i].first), std::move(*parsed[i]));
  return documents;
}

}  // namespace fs_sync_core
