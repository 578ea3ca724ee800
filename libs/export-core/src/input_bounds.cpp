#include "export-core/input_bounds.hpp"

#include "commonmark.hpp"

#include <algorithm>

namespace export_core {

namespace {

// 12345 as "12,345".
std::string grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// Sizes as a person reads them: "768 KB", "3.9 MB" (1,024-byte kilobytes).
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKb = 1024;
  constexpr std::size_t kMb = kKb * kKb;
  if (bytes < kMb) return grouped((bytes + kKb - 1) / kKb) + " KB";
  const std::size_t tenths = (bytes * 10 + kMb / 2) / kMb;
  return grouped(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::size_t text_bytes(const ExportInput& input) {
  std::size_t total = input.enhanced_md.size() + input.memo_md.value_or("").size();
  if (input.transcript) {
    for (const auto& item : input.transcript->items) total += item.speaker.value_or("").size() + item.text.size();
  }
  if (const auto& meta = input.metadata) {
    total += meta->title.size() + meta->created_at.size() + meta->event_title.value_or("").size() +
             meta->duration.value_or("").size();
    for (const auto& name : meta->participants) total += name.size();
  }
  return total;
}

bool nests(cmark_node_type type) {
  switch (type) {
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_LIST:
    case CMARK_NODE_EMPH:
    case CMARK_NODE_STRONG:
    case CMARK_NODE_LINK: return true;
    default: return false;
  }
}

std::expected<void, std::string> check_nesting(std::string_view markdown, std::string_view what) {
  const std::size_t depth = markdown_nesting_depth(markdown);
  if (depth <= kMaxMarkdownNesting) return {};
  return std::unexpected(std::string(what) + " is nested too deeply to export as a PDF: its quotes, lists or emphasis go " +
                         grouped(depth) + " levels deep, and an export allows " + grouped(kMaxMarkdownNesting) + ".");
}

}  // namespace

std::size_t markdown_nesting_depth(std::string_view markdown) {
  const auto document = detail::parse_commonmark(markdown);
  const auto iter = detail::iterate(document);
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    if (!nests(cmark_node_get_type(cmark_iter_get_node(iter.get())))) continue;
    if (event == CMARK_EVENT_ENTER) deepest = std::max(deepest, ++depth);
    else if (event == CMARK_EVENT_EXIT) --depth;
  }
  return deepest;
}

std::expected<void, std::string> check_export_bounds(const ExportInput& input) {
  if (const std::size_t bytes = text_bytes(input); bytes > kMaxExportTextBytes) {
    return std::unexpected("This meeting is too long to export as a PDF: its text is " + size_text(bytes) +
                           ", and an export holds at most " + size_text(kMaxExportTextBytes) + ".");
  }
  if (input.transcript && input.transcript->items.size() > kMaxTranscriptItems) {
    return std::unexpected("This meeting's transcript is too long to export as a PDF: it has " +
                           grouped(input.transcript->items.size()) + " lines, and an export holds at most " +
                           grouped(kMaxTranscriptItems) + ".");
  }
  if (input.metadata && input.metadata->participants.size() > kMaxParticipants) {
    return std::unexpected("This meeting has too many participants to export as a PDF: " +
                           grouped(input.metadata->participants.size()) + ", and an export lists at most " +
                           grouped(kMaxParticipants) + ".");
  }
  if (auto nested = check_nesting(input.enhanced_md, "The summary"); !nested) return nested;
  if (input.memo_md) return check_nesting(*input.memo_md, "The memo");
  return {};
}

}  // namespace export_core
