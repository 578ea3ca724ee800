// libFuzzer entry for the vault's file readers. The first byte picks the reader ('f' front matter,
// 'm' "_meta.json", 't' "transcript.json"; any other byte: all three), the rest is the file's text;
// a build with VAULT_FUZZ_READER set pins the reader whatever the first byte. Besides crashes, leaks
// and time-outs it checks that what a reader accepts is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <base/utf8.hpp>
#include <nlohmann/json.hpp>

#include "frontmatter/document.hpp"
#include "fs-format/transcript.hpp"
#include "fs-sync-core/session_meta.hpp"

namespace {

void front_matter(std::string_view text) {
  auto doc = frontmatter::parse_frontmatter_document(text);
  if (!doc) return;
  auto rendered = frontmatter::render_parsed_document(*doc);
  if (!rendered) std::abort();
  auto back = frontmatter::parse_frontmatter_document(*rendered);
  // A content holding "\r\n---", or without front matter one that opens with "---" after white
  // space, reads back differently by the format's own rules.
  if (doc->content.find("\n---") != std::string::npos) return;
  if (doc->frontmatter.empty() && base::trim_unicode_white_space(doc->content).starts_with("---")) return;
  if (!back || nlohmann::json(back->frontmatter).dump() != nlohmann::json(doc->frontmatter).dump() ||
      back->content != doc->content)
    std::abort();
}

void session_meta(std::string_view text) {
  auto meta = fs_sync_core::parse_session_meta(text);
  if (!meta) return;
  auto back = fs_sync_core::parse_session_meta(json::to_text(*meta));
  if (!back || !(*back == *meta)) std::abort();
}

void transcript(std::string_view text) {
  auto parsed = fs_format::parse_transcript_json(text);
  if (!parsed) return;
  auto back = fs_format::parse_transcript_json(json::to_text(*parsed));
  if (!back || json::to_text(*back) != json::to_text(*parsed)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
#ifdef VAULT_FUZZ_READER
  const char reader = VAULT_FUZZ_READER;
#else
  const char reader = static_cast<char>(data[0]);
#endif
  if (reader == 'f' || (reader != 'm' && reader != 't')) front_matter(text);
  if (reader == 'm' || (reader != 'f' && reader != 't')) session_meta(text);
  if (reader == 't' || (reader != 'f' && reader != 'm')) transcript(text);
  return 0;
}
