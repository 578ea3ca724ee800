#pragma once
// How much one export may hold. The typesetter's time and memory grow with the text (at these bounds a
// transcript of 10,000 lines took 3 s and 227 MB, 512 KB of paragraphs 26 s and 107 MB; 3.9 MB took
// 77 s and 1.7 GB) and it overflows its stack on deeply nested content, so an input past these bounds
// is refused before anything is typeset. The bounds leave room for a long meeting: two hours of talk
// are about 250 KB of text and 1,200 lines.
#include "export-core/export_input.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace export_core {

// The bytes of every text of the input together: notes, memo, transcript, title page.
inline constexpr std::size_t kMaxExportTextBytes = 512 * 1024;
inline constexpr std::size_t kMaxTranscriptItems = 10'000;
inline constexpr std::size_t kMaxParticipants = 1'000;
// Block quotes, lists, emphasis, strong text and links inside one another, in the notes or the memo
// (the typesetter itself gives up on quotes about 20 deep).
inline constexpr std::size_t kMaxMarkdownNesting = 16;

// How deeply the markdown's quotes, lists, emphasis, strong text and links nest (0 for plain text).
std::size_t markdown_nesting_depth(std::string_view markdown);

// A sentence for the user when the input passes a bound.
std::expected<void, std::string> check_export_bounds(const ExportInput& input);

}  // namespace export_core
