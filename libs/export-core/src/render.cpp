#include "export-core/markup.hpp"

#include <base/utf8.hpp>

namespace export_core {

namespace {

// Text the bundled Pretendard lacks falls back to the system's fonts (the CJK faces among them). Emoji
// go to Symbola first: its outlines print, where the typesetter would pick Noto Color Emoji, whose
// bitmap glyphs it cannot put into a PDF (they come out blank).
constexpr std::string_view kPreamble = R"(
#let accent-color = rgb("#2563eb")
#let muted-color = rgb("#6b7280")
#let light-bg = rgb("#f8fafc")

#set page(
  paper: "a4",
  margin: (top: 2.5cm, bottom: 2.5cm, left: 2.5cm, right: 2.5cm),
)

#set text(
  font: ("Pretendard", "Symbola"),
  size: 11pt,
  lang: "en",
)

#set par(
  justify: true,
  leading: 0.65em,
)

#show heading.where(level: 1): it => block(
  above: 1.5em,
  below: 1em,
  text(size: 18pt, weight: "bold", it.body)
)

#show heading.where(level: 2): it => block(
  above: 1.3em,
  below: 0.8em,
  text(size: 14pt, weight: "bold", it.body)
)

#show heading.where(level: 3): it => block(
  above: 1.2em,
  below: 0.6em,
  text(size: 12pt, weight: "bold", it.body)
)

#show link: it => text(fill: accent-color, it)

#show quote: it => block(
  inset: (left: 1em, right: 1em, top: 0.5em, bottom: 0.5em),
  stroke: (left: 2pt + rgb("#d1d5db")),
  fill: rgb("#f9fafb"),
  it.body
)

)";

constexpr std::string_view kPageBreak = "\n#pagebreak()\n\n";

bool has_text(std::string_view text) { return !base::trim_unicode_white_space(text).empty(); }

void append_title_page(std::string& out, const ExportMetadata& meta) {
  out += "#page(margin: (top: 4cm, bottom: 2.5cm, left: 2.5cm, right: 2.5cm))[\n";
  out += "  #align(center)[\n";
  out += "    #v(2cm)\n";
  out += "    #text(size: 28pt, weight: \"bold\")[" + escape_markup(meta.title) + "]\n";
  out += "    #v(1.5em)\n";
  out += "    #text(size: 12pt, fill: muted-color)[" + escape_markup(meta.created_at) + "]\n";
  if (meta.duration) {
    out += "    #text(size: 11pt, fill: muted-color)[ #sym.dot.c " + escape_markup(*meta.duration) + "]\n";
  }
  out += "    #v(2em)\n";
  if (meta.event_title) {
    out += "    #block(fill: light-bg, inset: 12pt, radius: 6pt, width: 80%)[\n";
    out += "      #text(size: 11pt, fill: muted-color)[Meeting:] #text(size: 11pt)[" +
           escape_markup(*meta.event_title) + "]\n";
    out += "    ]\n";
    out += "    #v(1em)\n";
  }
  if (!meta.participants.empty()) {
    out += "    #block(fill: light-bg, inset: 12pt, radius: 6pt, width: 80%)[\n";
    out += "      #text(size: 11pt, fill: muted-color)[Participants:]\n";
    out += "      #v(0.5em)\n";
    for (const auto& name : meta.participants) {
      out += "      #text(size: 11pt)[#sym.bullet " + escape_markup(name) + "]\n";
      out += "      #v(0.3em)\n";
    }
    out += "    ]\n";
  }
  out += "    #v(1fr)\n";
  out += "    #text(size: 10pt, fill: muted-color)[Exported from Brevanto]\n";
  out += "  ]\n";
  out += "]\n\n";
}

void append_transcript(std::string& out, const Transcript& transcript) {
  out += "= Transcript\n\n";
  for (const auto& item : transcript.items) {
    out += "#block(fill: light-bg, inset: 10pt, radius: 4pt, width: 100%, spacing: 0.8em)"
           "[#text(weight: \"semibold\", fill: accent-color)[";
    out += item.speaker ? escape_markup(*item.speaker) : std::string("Unknown");
    out += ":] ";
    out += escape_markup(item.text);
    out += "]\n";
  }
}

}  // namespace

std::string_view markup_preamble() { return kPreamble; }

std::string render_export_markup(const ExportInput& input) {
  std::string out(kPreamble);
  if (input.metadata) append_title_page(out, *input.metadata);

  // The page breaks look at the markdown as given, not at what it converts to.
  const bool memo_has_text = input.memo_md && has_text(*input.memo_md);
  if (input.memo_md) {
    const std::string memo = markdown_to_markup(*input.memo_md);
    if (has_text(memo)) {
      out += "= Memo\n\n";
      out += memo;
      out += "\n\n";
    }
  }

  const std::string summary = markdown_to_markup(input.enhanced_md);
  if (has_text(summary)) {
    if (memo_has_text) out += kPageBreak;
    out += "= Summary\n\n";
    out += summary;
  }

  if (input.transcript && !input.transcript->items.empty()) {
    if (input.metadata || has_text(input.enhanced_md) || memo_has_text) out += kPageBreak;
    append_transcript(out, *input.transcript);
  }
  return out;
}

}  // namespace export_core
