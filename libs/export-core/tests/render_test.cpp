#include <export-core/markup.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace export_core;

std::string golden(const char* name) {
  std::ifstream in(std::string(EXPORT_CORE_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The document after the preamble.
std::string body(const ExportInput& input) {
  const std::string doc = render_export_markup(input);
  EXPECT_TRUE(doc.starts_with(markup_preamble()));
  return doc.substr(markup_preamble().size());
}

ExportMetadata meeting() {
  return {.title = "Weekly *sync*",
          .created_at = "March 3, 2025",
          .participants = {"Ana", "Bo_b", "Chen"},
          .event_title = "Team #42",
          .duration = "45 min"};
}

TEST(RenderExportMarkup, PreambleIsTheFixedText) {
  EXPECT_EQ(markup_preamble().size(), 902u);
  EXPECT_EQ(markup_preamble(), golden("preamble.typ"));
  EXPECT_EQ(render_export_markup({}), markup_preamble());
}

TEST(RenderExportMarkup, TitlePageWithEveryField) {
  EXPECT_EQ(body({.metadata = meeting()}), R"(#page(margin: (top: 4cm, bottom: 2.5cm, left: 2.5cm, right: 2.5cm))[
  #align(center)[
    #v(2cm)
    #text(size: 28pt, weight: "bold")[Weekly \*sync\*]
    #v(1.5em)
    #text(size: 12pt, fill: muted-color)[March 3, 2025]
    #text(size: 11pt, fill: muted-color)[ #sym.dot.c 45 min]
    #v(2em)
    #block(fill: light-bg, inset: 12pt, radius: 6pt, width: 80%)[
      #text(size: 11pt, fill: muted-color)[Meeting:] #text(size: 11pt)[Team \#42]
    ]
    #v(1em)
    #block(fill: light-bg, inset: 12pt, radius: 6pt, width: 80%)[
      #text(size: 11pt, fill: muted-color)[Participants:]
      #v(0.5em)
      #text(size: 11pt)[#sym.bullet Ana]
      #v(0.3em)
      #text(size: 11pt)[#sym.bullet Bo\_b]
      #v(0.3em)
      #text(size: 11pt)[#sym.bullet Chen]
      #v(0.3em)
    ]
    #v(1fr)
    #text(size: 10pt, fill: muted-color)[Exported from Brevanto]
  ]
]

)");
}

TEST(RenderExportMarkup, TitlePageLeavesOutWhatIsNotGiven) {
  ExportMetadata bare{.title = "", .created_at = ""};
  EXPECT_EQ(body({.metadata = bare}), R"(#page(margin: (top: 4cm, bottom: 2.5cm, left: 2.5cm, right: 2.5cm))[
  #align(center)[
    #v(2cm)
    #text(size: 28pt, weight: "bold")[]
    #v(1.5em)
    #text(size: 12pt, fill: muted-color)[]
    #v(2em)
    #v(1fr)
    #text(size: 10pt, fill: muted-color)[Exported from Brevanto]
  ]
]

)");

  // An empty event title is a given one: its box stays.
  ExportMetadata empty_event = bare;
  empty_event.event_title = "";
  const std::string page = body({.metadata = empty_event});
  EXPECT_NE(page.find("    #v(2em)\n    #block(fill: light-bg, inset: 12pt, radius: 6pt, width: 80%)[\n"
                      "      #text(size: 11pt, fill: muted-color)[Meeting:] #text(size: 11pt)[]\n    ]\n"
                      "    #v(1em)\n    #v(1fr)\n"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("Participants:"), std::string::npos);
}

TEST(RenderExportMarkup, SectionsAndPageBreaks) {
  const Transcript one{{{std::nullopt, "Hello."}}};
  const std::string title_page = body({.metadata = ExportMetadata{}});
  const std::string pb = "\n#pagebreak()\n\n";
  const std::string transcript_one =
      "= Transcript\n\n#block(fill: light-bg, inset: 10pt, radius: 4pt, width: 100%, spacing: 0.8em)"
      "[#text(weight: \"semibold\", fill: accent-color)[Unknown:] Hello.]\n";
  const struct {
    const char* name;
    ExportInput input;
    std::string expected;
  } cases[] = {
      {"summary only", {.enhanced_md = "Notes."}, "= Summary\n\nNotes."},
      {"memo and summary", {.enhanced_md = "S", .memo_md = "M"}, "= Memo\n\nM\n\n" + pb + "= Summary\n\nS"},
      {"memo of white space", {.enhanced_md = "S", .memo_md = " \n\t "}, "= Summary\n\nS"},
      {"memo of a thematic break", {.enhanced_md = "S", .memo_md = "***"}, pb + "= Summary\n\nS"},
      {"thematic-break memo, no summary, transcript",
       {.memo_md = "---", .transcript = one},
       pb + transcript_one},
      {"metadata and one item", {.transcript = one, .metadata = ExportMetadata{}}, title_page + pb + transcript_one},
      {"transcript alone", {.transcript = one}, transcript_one},
      {"empty items", {.enhanced_md = "S", .transcript = Transcript{}, .metadata = ExportMetadata{}},
       title_page + "= Summary\n\nS"},
      {"summary that converts to nothing", {.enhanced_md = "<br>", .transcript = one}, pb + transcript_one},
      {"everything",
       {.enhanced_md = "S", .memo_md = "M", .transcript = one},
       "= Memo\n\nM\n\n" + pb + "= Summary\n\nS" + pb + transcript_one},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.input), c.expected) << c.name;
}

TEST(RenderExportMarkup, TranscriptItemsEscapedWithTheirSpeakers) {
  const Transcript transcript{{{"Ana", "a // b `x`"}, {"", "said"}, {"<Bo>", "1. e"}}};
  EXPECT_EQ(body({.transcript = transcript}),
            "= Transcript\n\n"
            "#block(fill: light-bg, inset: 10pt, radius: 4pt, width: 100%, spacing: 0.8em)"
            "[#text(weight: \"semibold\", fill: accent-color)[Ana:] a \\/\\/ b \\`x\\`]\n"
            "#block(fill: light-bg, inset: 10pt, radius: 4pt, width: 100%, spacing: 0.8em)"
            "[#text(weight: \"semibold\", fill: accent-color)[:] said]\n"
            "#block(fill: light-bg, inset: 10pt, radius: 4pt, width: 100%, spacing: 0.8em)"
            "[#text(weight: \"semibold\", fill: accent-color)[\\<Bo\\>:] 1\\. e]\n");
}

}  // namespace
