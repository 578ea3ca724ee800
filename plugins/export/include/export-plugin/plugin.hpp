#pragma once
// The "export" plugin: `export`, which typesets a meeting's notes and transcript as an A4 PDF at a file
// the user chose or in the export folder; `export_download` for a browser tab; `keep_export_folder` and
// `clear_export_folder`, which set and forget the export folder. No managed state, no events.
//
// export_pdf checks the path (export_target.hpp) and the input's bounds (export-core's
// input_bounds.hpp), builds the markup, has the typesetter beside the executable compile it (a child
// process awaited on the runtime, one at a time, see export-core), and writes the bytes to a temporary
// sibling of the file, flushed and renamed into place: over the file only when the user chose it, else
// under the first free name. A failed export leaves what was there as it was. A missing directory
// fails with the system's text and creates nothing.
#include "export-plugin/export_target.hpp"

#include <export-core/compile.hpp>
#include <export-core/export_input.hpp>
#include <host/app_handle.hpp>
#include <host/plugin.hpp>
#include <host/schema_types.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace export_plugin {

struct ExportError {
  enum class Kind {
    io,       // the system's text
    compile,  // the typesetter's diagnostics
    pdf,      // the typesetter's diagnostics
    refused,  // a sentence for the user: the path, the input's bounds, a full line at the typesetter
  };
  Kind kind;
  std::string message;

  // io and refused: the message alone; "typst compile error: <diagnostics>"; "typst PDF error: <diagnostics>".
  std::string to_string() const;
};

// The input's bounds checked, then the PDF's bytes from the typesetter.
async::Task<std::expected<std::string, ExportError>> typeset_pdf(export_core::ExportInput input,
                                                                 export_core::Typesetter typesetter);

// Answers the path written. Pass named values, not temporaries built in the awaiting statement (g++ 12,
// see the README).
async::Task<std::expected<std::filesystem::path, ExportError>> export_pdf(std::string path, export_core::ExportInput input,
                                                                          ExportFolders folders, export_core::Typesetter typesetter);

struct ExportOptions {
  // The typesetter beside the executable unless a test names another.
  export_core::Typesetter typesetter = export_core::typesetter_beside_executable();
  // The typesetter's temporary folders: created at set-up and swept of what a crashed run left there.
  // The system's temporary folder when not given.
  std::optional<std::filesystem::path> temp_root;
};

host::Plugin init_export_plugin(ExportOptions options = {});

// The export folder as settings.json keeps it now; none while none is kept, or before the app's folders
// are known. Read from the file on each call.
std::optional<std::filesystem::path> current_export_folder(const host::AppHandle& app);

// Where the app's save chooser starts: the export folder, else ~/Documents (a place to start only: the
// user still chooses the file).
std::optional<std::filesystem::path> save_chooser_folder(const host::AppHandle& app);

// What `window`'s user chose in the back end's save chooser (host's PickedFiles), for the one write
// asking: each pick is taken by the first export of its path, and a later one is not the user's choice.
SaveChoices save_choices(const host::AppHandle& app, std::string window);

}  // namespace export_plugin

template <>
struct host::Describe<export_core::TranscriptItem> {
  static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe_record<export_core::TranscriptItem>(types); }
};
// The front end's bindings are one module, and the template plugin's `Transcript` (of segments) has the
// name already: this one is `ExportTranscript` there.
template <>
struct host::Describe<export_core::Transcript> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"ExportTranscript",
                      host::Record{{{"items", host::describe<std::vector<export_core::TranscriptItem>>(types)}}},
                      "A meeting's transcript for the PDF export: utterances in reading order."});
  }
};
template <>
struct host::Describe<export_core::ExportMetadata> {
  static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe_record<export_core::ExportMetadata>(types); }
};
template <>
struct host::Describe<export_core::ExportInput> {
  static host::TypeDesc describe(host::TypeRegistry& types) { return host::describe_record<export_core::ExportInput>(types); }
};
