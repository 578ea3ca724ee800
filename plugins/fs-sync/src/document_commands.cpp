// Markdown documents and JSON files the front end keeps in the vault: one document parsed, batches
// written and read back, and a directory scan. Every path resolves inside one of the vault's folders
// before a file is touched (never the application's own files beside them in the vault base); the
// batches announce their files to the application's OwnWrites.
#include "commands.hpp"

#include "blocking.hpp"
#include "fs-sync-plugin/own_writes.hpp"
#include "fs-sync-plugin/vault.hpp"
#include "type_descriptions.hpp"

#include <frontmatter/document.hpp>
#include <fs-sync-core/batches.hpp>
#include <fs-sync-core/layout.hpp>
#include <fs-sync-core/scan.hpp>
#include <json/schema.hpp>

#include <map>
#include <optional>
#include <vector>

namespace fs_sync_plugin {

namespace fs = std::filesystem;
using frontmatter::ParsedDocument;

// One item of a batch, sent as a two-element array: what to write, then where.
struct DocumentWriteItem {
  ParsedDocument document;
  std::string path;
};
constexpr auto json_schema(json::tag<DocumentWriteItem>) {
  return json::record<DocumentWriteItem>("DocumentWriteItem", json::field("document", &DocumentWriteItem::document),
                                         json::field("path", &DocumentWriteItem::path));
}

struct JsonWriteItem {
  nlohmann::json value;
  std::string path;
};
constexpr auto json_schema(json::tag<JsonWriteItem>) {
  return json::record<JsonWriteItem>("JsonWriteItem", json::field("value", &JsonWriteItem::value),
                                     json::field("path", &JsonWriteItem::path));
}

}  // namespace fs_sync_plugin

// The items travel as arrays, which the bindings cannot name: they appear as JSON.
template <>
struct host::Describe<fs_sync_plugin::DocumentWriteItem> {
  static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::json); }
};
template <>
struct host::Describe<fs_sync_plugin::JsonWriteItem> {
  static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::json); }
};

namespace fs_sync_plugin {

namespace {

template <class T>
using Answer = std::expected<T, std::string>;
using Done = Answer<std::nullptr_t>;
using Documents = std::map<std::string, ParsedDocument>;

// The vault base with its links resolved; the system's text when that fails.
Answer<fs::path> canonical_vault_base(const host::AppHandle& app) {
  auto base = vault_base_dir(app);
  if (!base) return std::unexpected(base.error());
  std::error_code ec;
  auto canonical = fs::canonical(*base, ec);
  if (ec) return std::unexpected(ec.message());
  return canonical;
}

fs_sync_core::RecordOwnWrites own_writes_of(const host::AppHandle& app) {
  auto managed = app.try_state<std::shared_ptr<OwnWrites>>();
  std::shared_ptr<OwnWrites> tracker = managed ? *managed : nullptr;
  return [tracker](const std::vector<std::string>& paths) { return tracker && tracker->record(paths); };
}

// Resolves every item's path, then writes the batch on the blocking pool.
template <class Item>
host::Task<Done> write_batch(const host::AppHandle& app, std::vector<Item> items, std::string_view what,
                             std::string render_failure,
                             std::function<std::expected<std::string, std::string>(const Item&)> render) {
  auto base = canonical_vault_base(app);
  if (!base) co_return std::unexpected(base.error());
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (const auto& item : items) paths.push_back(item.path);
  auto targets = fs_sync_core::resolve_batch_targets(*base, paths, what);
  if (!targets) co_return std::unexpected(targets.error());
  if (items.empty()) co_return nullptr;

  auto write = [batch = fs_sync_core::VaultBatch{*base, std::move(*targets), {}, std::move(render_failure),
                                                 own_writes_of(app)},
                items = std::move(items), render = std::move(render)]() mutable -> Done {
    batch.render = [&](std::size_t i) { return render(items[i]); };
    auto written = fs_sync_core::write_vault_batch(batch);
    if (!written) return std::unexpected(written.error());
    return nullptr;
  };
  Done answer = co_await on_blocking_pool(std::move(write));
  co_return answer;
}

std::expected<std::string, std::string> render_document(const DocumentWriteItem& item) {
  auto text = frontmatter::render_parsed_document(item.document);
  if (!text) return std::unexpected(text.error().to_string());
  return std::move(*text);
}

std::expected<std::string, std::string> render_json(const JsonWriteItem& item) {
  return fs_sync_core::to_pretty_sorted_json(item.value);
}

}  // namespace

std::shared_ptr<OwnWrites> accept_all_own_writes() {
  struct AcceptAll final : OwnWrites {
    bool record(const std::vector<std::string>&) override { return true; }
  };
  return std::make_shared<AcceptAll>();
}

void add_document_commands(host::CommandTable& table) {
  table
      .add("deserialize", {"input"},
           [](const host::Call&, std::string input) -> host::Task<Answer<ParsedDocument>> {
             auto parsed = frontmatter::parse_frontmatter_document(input);
             if (!parsed) co_return std::unexpected(parsed.error().to_string());
             co_return std::move(*parsed);
           },
           "Splits a markdown text into its front matter (JSON values) and its content.")
      .add("write_json_batch", {"items"},
           [](const host::Call& call, std::vector<JsonWriteItem> items) -> host::Task<Done> {
             auto written = write_batch<JsonWriteItem>(call.app, std::move(items), "json",
                                                       "failed to serialize json for ", render_json);
             Done answer = co_await std::move(written);
             co_return answer;
           },
           "Writes each [value, path] in the vault's folders as pretty JSON with sorted keys; every path "
           "is resolved inside them before the first write.")
      .add("write_document_batch", {"items"},
           [](const host::Call& call, std::vector<DocumentWriteItem> items) -> host::Task<Done> {
             auto written = write_batch<DocumentWriteItem>(call.app, std::move(items), "document",
                                                           "failed to render document for ", render_document);
             Done answer = co_await std::move(written);
             co_return answer;
           },
           "Writes each [document, path] in the vault's folders as markdown with front matter; every "
           "path is resolved inside them before the first write.")
      .add("read_document_batch", {"dir_path"},
           [](const host::Call& call, std::string dir_path) -> host::Task<Answer<Documents>> {
             auto base = canonical_vault_base(call.app);
             if (!base) co_return std::unexpected(base.error());
             auto read = [base = std::move(*base), dir_path = std::move(dir_path)]() -> Answer<Documents> {
               auto dir = fs_sync_core::resolve_vault_path(base, dir_path, fs_sync_core::VaultPathKind::directory);
               if (!dir) return std::unexpected(dir.error().to_string());
               return fs_sync_core::read_uuid_markdown_documents(base, *dir);
             };
             Answer<Documents> answer = co_await on_blocking_pool(std::move(read));
             co_return answer;
           },
           "The \"<session id>.md\" documents of one vault directory, by file stem.")
      .add("scan_and_read", {"scan_dir", "file_patterns", "recursive", "path_filter"},
           [](const host::Call& call, std::string scan_dir, std::vector<std::string> patterns, bool recursive,
              std::optional<std::string> path_filter) -> host::Task<Answer<fs_sync_core::ScanResult>> {
             auto base = vault_base_dir(call.app);
             if (!base) co_return std::unexpected(base.error());
             auto scan = [base = std::move(*base), scan_dir = std::move(scan_dir), patterns = std::move(patterns),
                          recursive, path_filter = std::move(path_filter)]() -> Answer<fs_sync_core::ScanResult> {
               auto result = fs_sync_core::scan_vault_directory(base, scan_dir, patterns, recursive, path_filter);
               if (!result) return std::unexpected(result.error().to_string());
               return std::move(*result);
             };
             Answer<fs_sync_core::ScanResult> answer = co_await on_blocking_pool(std::move(scan));
             co_return answer;
           },
           "The texts of the files below a vault directory whose names match the patterns, and the plain "
           "folders met.");
}

}  // namespace fs_sync_plugin
