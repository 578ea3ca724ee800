#include "export-plugin/plugin.hpp"

#include <export-core/markup.hpp>
#include <host/call.hpp>
#include <storage/atomic_write.hpp>

#include <utility>

namespace export_plugin {

std::string ExportError::to_string() const {
  switch (kind) {
    case Kind::io: return message;
    case Kind::compile: return "typst compile error: " + message;
    case Kind::pdf: return "typst PDF error: " + message;
  }
  return message;
}

async::Task<std::expected<void, ExportError>> export_pdf(std::filesystem::path path, export_core::ExportInput input,
                                                         export_core::Typesetter typesetter) {
  std::string markup = export_core::render_export_markup(input);
  auto compiled = co_await export_core::compile_markup_to_pdf(std::move(markup), std::move(typesetter));
  if (!compiled) {
    const auto kind = compiled.error().kind == export_core::CompileError::Kind::pdf ? ExportError::Kind::pdf
                                                                                    : ExportError::Kind::compile;
    co_return std::unexpected(ExportError{kind, std::move(compiled.error().diagnostics)});
  }
  const storage::WriteOptions existing_directory{.create_parents = false};
  auto written = co_await storage::write_file_atomic_async(std::move(path), std::move(*compiled), existing_directory);
  if (!written) co_return std::unexpected(ExportError{ExportError::Kind::io, written.error().to_string()});
  co_return std::expected<void, ExportError>{};
}

host::Plugin init_export_plugin(ExportOptions options) {
  host::Plugin plugin;
  plugin.name = "export";
  plugin.commands.add(
      "export", {"path", "input"},
      [typesetter = std::move(options.typesetter)](const host::Call&, std::string path,
                                                   export_core::ExportInput input) -> host::Task<std::expected<void, std::string>> {
        export_core::Typesetter mine = typesetter;
        std::filesystem::path target(std::move(path));
        auto exported = co_await export_pdf(std::move(target), std::move(input), std::move(mine));
        if (!exported) co_return std::unexpected(exported.error().to_string());
        co_return std::expected<void, std::string>{};
      },
      "Typesets a meeting's memo, notes and transcript as an A4 PDF and writes it to `path`, replacing "
      "a file there.");
  return plugin;
}

}  // namespace export_plugin
