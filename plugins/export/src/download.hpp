#pragma once
// `export_download {fileName, input}`: the PDF for a page in a browser to download. The typesetter's
// output goes into a fresh folder of its own under the typesetter's temporary root (".tmp" and six
// letters, swept with the typesetter's folders at the next start), named `fileName`, and is added to
// the application's asset scope, so that the page fetches it at its asset URL; the answer is its path.
// Nothing is written outside that root: the page names the file, not the place.
#include <export-core/compile.hpp>
#include <host/command_table.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace export_plugin {

// `name` as a download's file name: one component, UTF-8, ending in ".pdf" (any case), at most 200
// bytes; otherwise the refusal's sentence.
std::expected<std::string, std::string> download_file_name(std::string_view name);

void add_download_command(host::CommandTable& table, std::shared_ptr<export_core::Typesetter> typesetter);

}  // namespace export_plugin
