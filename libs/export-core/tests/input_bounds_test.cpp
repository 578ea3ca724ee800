#include <export-core/input_bounds.hpp>

#include <gtest/gtest.h>

#include <string>

namespace export_core {
namespace {

TEST(MarkdownNesting, CountsQuotesListsEmphasisAndLinksInsideOneAnother) {
  const struct {
    std::string markdown;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"plain text\n\n# heading\n\n    code", 0},
      {"> quote\n\n> another", 1},
      {"- a\n  - b\n    - c", 3},
      {"> - *em **strong [link](https://x.test)***", 5},
      {"- - - - x", 4},
      {std::string(50'000, '>') + " deep", 50'000},
      {"`> not a quote` and \\> escaped", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_nesting_depth(c.markdown), c.depth) << c.markdown.substr(0, 40);
}

TEST(ExportBounds, ALongMeetingPassesAndEachBoundIsRefusedWithItsOwnSentence) {
  // Two hours of talk: 1,200 lines of about 200 bytes, notes and a memo at the deepest nesting allowed.
  ExportInput meeting{.enhanced_md = std::string(kMaxMarkdownNesting, '>') + " deepest allowed",
                      .memo_md = "- a\n  - b",
                      .transcript = Transcript{},
                      .metadata = ExportMetadata{.title = "Weekly", .created_at = "Today", .participants = {"Ana", "Bo"}}};
  for (int i = 0; i < 1200; ++i) meeting.transcript->items.push_back({"Ana", std::string(200, 'w')});
  EXPECT_TRUE(check_export_bounds(meeting));

  const auto refused = [](const ExportInput& input) {
    auto checked = check_export_bounds(input);
    return checked ? std::string("passed") : checked.error();
  };
  ExportInput big = meeting;
  big.memo_md = std::string(kMaxExportTextBytes, 'x');  // with the rest, past the bound
  EXPECT_EQ(refused(big), "This meeting is too long to export as a PDF: its text is 750 KB, and an export holds at most 512 KB.");
  ExportInput huge{.enhanced_md = std::string(4'089'446, 'x')};
  EXPECT_EQ(refused(huge), "This meeting is too long to export as a PDF: its text is 3.9 MB, and an export holds at most 512 KB.");
  ExportInput at_bound{.enhanced_md = std::string(kMaxExportTextBytes, 'x')};
  EXPECT_TRUE(check_export_bounds(at_bound));

  ExportInput lines{.enhanced_md = "", .transcript = Transcript{}};
  lines.transcript->items.resize(kMaxTranscriptItems + 1);
  EXPECT_EQ(refused(lines),
            "This meeting's transcript is too long to export as a PDF: it has 10,001 lines, and an export holds at most 10,000.");
  lines.transcript->items.pop_back();
  EXPECT_TRUE(check_export_bounds(lines));

  ExportInput crowd{.enhanced_md = "", .metadata = ExportMetadata{.participants = std::vector<std::string>(1500)}};
  EXPECT_EQ(refused(crowd),
            "This meeting has too many participants to export as a PDF: 1,500, and an export lists at most 1,000.");

  ExportInput deep{.enhanced_md = std::string(50'000, '>') + " deep"};
  EXPECT_EQ(refused(deep),
            "The summary is nested too deeply to export as a PDF: its quotes, lists or emphasis go 50,000 levels deep, "
            "and an export allows 16.");
  ExportInput deep_memo{.enhanced_md = "", .memo_md = std::string(kMaxMarkdownNesting + 1, '>') + " x"};
  EXPECT_EQ(refused(deep_memo),
            "The memo is nested too deeply to export as a PDF: its quotes, lists or emphasis go 17 levels deep, and an "
            "export allows 16.");
}

}  // namespace
}  // namespace export_core
