#include "agent-access/transcript_page.hpp"

#include <base/utf8.hpp>

#include "paging.hpp"

namespace agent_access {

std::vector<nlohmann::json> parse_stored_words(std::string_view words_json) {
  auto parsed = nlohmann::json::parse(words_json.begin(), words_json.end(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  return parsed.get<std::vector<nlohmann::json>>();
}

namespace {

// The paragraphs of the page's words: a paragraph ends where the word's transcript mark changes or a
// word without a mark follows a marked one.
std::string page_text(const std::vector<nlohmann::json>& words) {
  std::string text;
  std::string paragraph;
  const nlohmann::json* mark = nullptr;
  auto close_paragraph = [&] {
    if (paragraph.empty()) return;
    if (!text.empty()) text += "\n\n";
    text += paragraph;
    paragraph.clear();
  };
  for (const auto& word : words) {
    const nlohmann::json* word_mark = nullptr;
    if (word.is_object()) {
      auto id = word.find("transcript_id");
      if (id != word.end() && id->is_string()) word_mark = &*id;
    }
    if (mark && (!word_mark || *word_mark != *mark)) close_paragraph();
    mark = word_mark;
    if (!word.is_object()) continue;
    auto piece = word.find("text");
    if (piece == word.end() || !piece->is_string()) continue;
    auto trimmed = base::trim_unicode_white_space(piece->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    if (!paragraph.empty()) paragraph += ' ';
    paragraph += trimmed;
  }
  close_paragraph();
  return text;
}

}  // namespace

TranscriptPage build_transcript_page(std::string meeting_id, std::vector<TranscriptWords> transcripts,
                                     std::uint32_t offset, std::uint32_t page_size) {
  const std::uint32_t size = bounded_page_size(page_size, kDefaultTranscriptPageSize, kLargestTranscriptPageSize);
  std::uint64_t total = 0;
  for (const auto& transcript : transcripts) total += transcript.words.size();

  std::vector<nlohmann::json> page;
  std::uint64_t position = 0;
  for (auto& transcript : transcripts) {
    for (auto& word : transcript.words) {
      const bool on_page = position >= offset && position - offset < size;
      ++position;
      if (!on_page) continue;
      if (word.is_object()) word["transcript_id"] = transcript.id;
      page.push_back(std::move(word));
    }
  }

  const std::uint64_t returned = page.size();
  std::optional<std::uint32_t> next;
  if (std::uint64_t{offset} + returned < total) next = offset_after(offset, returned);
  std::string text = page_text(page);
  return TranscriptPage{std::move(meeting_id), std::move(text), std::move(page),
                        Pagination{offset, size, returned, total, next}};
}

}  // namespace agent_access
