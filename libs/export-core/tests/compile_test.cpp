#include <export-core/compile.hpp>
#include <export-core/input_bounds.hpp>
#include <export-core/markup.hpp>
#include <export-core/system_fonts.hpp>

#include <async/runtime.hpp>
#include <async/clock.hpp>
#include <async/select.hpp>
#include <async/task.hpp>
#include <test-support/scoped_env.hpp>
#include <test-support/temp_dir.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <algorithm>
#include <cctype>
#include <string_view>

namespace export_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// What a shell command prints.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// pdftotext's text with white space runs as one blank and typographic quotes as typed ones.
std::string pdf_text(const fs::path& pdf, const std::string& pages = "") {
  const std::string text = run("pdftotext -raw " + pages + " '" + pdf.string() + "' -");
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = std::string_view(text).substr(i);
    if (rest.starts_with("\u201c") || rest.starts_with("\u201d")) {
      out += '"';
      i += 2;
    } else if (rest.starts_with("\u2018") || rest.starts_with("\u2019")) {
      out += '\'';
      i += 2;
    } else if (std::isspace(static_cast<unsigned char>(text[i]))) {
      if (!out.ends_with(' ')) out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

// The line of `text` that starts with `prefix`, empty when none does.
std::string line_starting(const std::string& text, const std::string& prefix) {
  std::size_t at = text.starts_with(prefix) ? 0 : text.find("\n" + prefix);
  if (at == std::string::npos) return {};
  if (at != 0) ++at;
  return text.substr(at, text.find('\n', at) - at);
}

class Compile : public ::testing::Test {
 protected:
  Compile() {
    env.set("TMPDIR", (dir.path() / "tmp").string());
    fs::create_directory(dir.path() / "tmp");
  }

  std::expected<std::string, CompileError> compile(const std::string& markup, Typesetter typesetter) {
    typesetter.children = &children;
    typesetter.turns = turns;
    return runtime.block_on(compile_markup_to_pdf(markup, std::move(typesetter)));
  }

  Typesetter real() const { return typesetter_in(BREVANTO_TYPESETTER_DIR); }

  // A shell script standing in for the typesetter.
  Typesetter fake(const std::string& script) const {
    const fs::path path = dir.write_file("fake/typst", "#!/bin/sh\n" + script + "\n");
    fs::permissions(path, fs::perms::owner_all);
    Typesetter typesetter = typesetter_in(path.parent_path());
    return typesetter;
  }

  // With EXPORT_CORE_SAVE_PDFS=<folder>, the PDFs are also kept there, to look at their pages.
  fs::path save(const std::string& bytes, const std::string& name) const {
    if (const char* keep = std::getenv("EXPORT_CORE_SAVE_PDFS")) {
      std::ofstream(fs::path(keep) / name, std::ios::binary) << bytes;
    }
    return dir.write_file(name, bytes);
  }

  bool temp_folders_gone() const { return fs::is_empty(dir.path() / "tmp"); }

  test_support::ScopedEnv env;
  test_support::TempDir dir;
  platform::ProcessRegistry children;
  std::shared_ptr<TypesetterTurns> turns = std::make_shared<TypesetterTurns>();
  async::Runtime runtime{async::Runtime::Options{.threads = 2}};
};

const char* const kHostile[] = {"one ` tick", "a // b",   "a /* b", "#import \"@preview/x:0.1.0\"", "$x$", "<l>",
                                "@r",         "= h",      "- l",    "1. e",                         "~",   "\\"};

TEST_F(Compile, HostileTextPrintsAsWritten) {
  ExportInput input;
  input.metadata = ExportMetadata{.title = "a // b",
                                  .created_at = "#import \"@preview/x:0.1.0\"",
                                  .participants = std::vector<std::string>(std::begin(kHostile), std::end(kHostile)),
                                  .event_title = "= h",
                                  .duration = "1. e"};
  input.transcript.emplace();
  for (const char* text : kHostile) input.transcript->items.push_back({std::string(text), std::string(text)});
  input.transcript->items.push_back({std::nullopt, "said ` and ~ then \\"});
  // In the memo the texts are markdown: "- l", "1. e" and "<l>" are a list, a numbered list and HTML.
  input.memo_md = "one ` tick\n\na // b\n\na /* b\n\n#import \"@preview/x:0.1.0\"\n\n$x$\n\n@r\n\n= h\n\n~\n\n\\";
  // A "(" or ".name" right after a code span or a link stays text.
  input.enhanced_md = "Summary with `code`(x) and [a link](https://example.com).field, `y`.z";

  auto pdf = compile(render_export_markup(input), real());
  ASSERT_TRUE(pdf) << pdf.error().diagnostics;
  const fs::path file = save(*pdf, "hostile.pdf");
  const std::string title_page = pdf_text(file, "-f 1 -l 1");
  for (const char* text : {"a // b", "#import \"@preview/x:0.1.0\"", "= h", "1. e", "Exported from Brevanto"}) {
    EXPECT_THAT(title_page, HasSubstr(text));
  }
  const std::string all = pdf_text(file);
  for (const char* text : kHostile) {
    EXPECT_THAT(title_page, HasSubstr(std::string("\u2022 ") + text)) << "participant " << text;
    EXPECT_THAT(all, HasSubstr(std::string(text) + ": " + text)) << "transcript " << text;
  }
  EXPECT_THAT(all, HasSubstr("Unknown: said ` and ~ then \\"));
  EXPECT_THAT(all, HasSubstr("Summary with code(x) and a link.field, y.z"));
  const std::string memo = pdf_text(file, "-f 2 -l 2");
  for (const char* text : {"Memo one ` tick a // b a /* b #import \"@preview/x:0.1.0\" $x$ @r = h ~ \\"}) {
    EXPECT_THAT(memo, HasSubstr(text));
  }
  EXPECT_TRUE(temp_folders_gone());
}

TEST_F(Compile, TitlePageStandsOnItsOwnPageInPretendard) {
  ExportInput bare{.enhanced_md = "# Notes\n\nShort summary."};
  ExportInput full = bare;
  full.memo_md = "Memo text.";
  full.metadata = ExportMetadata{.title = "Weekly sync", .created_at = "March 3, 2025", .participants = {"Ana"}};
  full.transcript = Transcript{{{"Ana", "Hello."}, {std::nullopt, "Hi."}}};

  auto bare_pdf = compile(render_export_markup(bare), real());
  auto full_pdf = compile(render_export_markup(full), real());
  ASSERT_TRUE(bare_pdf) << bare_pdf.error().diagnostics;
  ASSERT_TRUE(full_pdf) << full_pdf.error().diagnostics;
  const fs::path bare_file = save(*bare_pdf, "bare.pdf");
  const fs::path full_file = save(*full_pdf, "full.pdf");

  EXPECT_THAT(run("pdfinfo '" + bare_file.string() + "'"), HasSubstr("Pages:           1\n"));
  EXPECT_THAT(pdf_text(bare_file), Not(HasSubstr("Exported from Brevanto")));
  // Title page, Memo, Summary, Transcript: each section after a page break.
  EXPECT_THAT(run("pdfinfo '" + full_file.string() + "'"), HasSubstr("Pages:           4\n"));
  EXPECT_THAT(pdf_text(full_file, "-f 1 -l 1"), HasSubstr("Weekly sync March 3, 2025 Participants: \u2022 Ana"));
  EXPECT_THAT(pdf_text(full_file, "-f 2 -l 2"), HasSubstr("Memo Memo text."));
  EXPECT_THAT(pdf_text(full_file, "-f 4 -l 4"), HasSubstr("Transcript Ana: Hello. Unknown: Hi."));

  const std::string fonts = run("pdffonts '" + full_file.string() + "'");
  // "XXXXXX+Pretendard-Bold  CID TrueType  Identity-H  yes yes yes ...": embedded.
  for (const char* face : {"Pretendard-Regular ", "Pretendard-SemiBold ", "Pretendard-Bold "}) {
    const std::size_t at = fonts.find(std::string("+") + face);
    ASSERT_NE(at, std::string::npos) << face << "\n" << fonts;
    EXPECT_THAT(fonts.substr(at, fonts.find('\n', at) - at), HasSubstr(" yes yes yes ")) << face;
  }
}

TEST_F(Compile, ChineseJapaneseKoreanAndEmojiPrintInTheSystemFonts) {
  if (run("fc-list :lang=zh family").find("Noto Sans CJK") == std::string::npos ||
      run("fc-list Symbola family").empty())
    GTEST_SKIP() << "fonts-noto-cjk or fonts-symbola is not installed (scripts/install-deps.sh)";
  const std::string line = "Plan \u4f1a\u8bae\u7eaa\u8981 \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 "
                           "\ud55c\uad6d\uc5b4 \ud68c\uc758 \U0001F389\U0001F600";
  auto pdf = compile(render_export_markup({.enhanced_md = "# Notes\n\n" + line}), real());
  ASSERT_TRUE(pdf) << pdf.error().diagnostics;
  const fs::path file = save(*pdf, "cjk-emoji.pdf");
  EXPECT_THAT(pdf_text(file), HasSubstr(line));
  const std::string fonts = run("pdffonts '" + file.string() + "'");
  for (const char* face : {"+Pretendard-Regular ", "+NotoSansCJK", "+Symbola "}) EXPECT_THAT(fonts, HasSubstr(face));
}

TEST_F(Compile, FailuresOfTheTypesetter) {
  const struct {
    const char* name;
    std::string script;
    CompileError::Kind kind;
    std::string diagnostics;
  } cases[] = {
      {"diagnostics",
       "echo 'main.typ:1:8: error: expected expression' >&2\necho >&2\n"
       "echo 'main.typ:3:0: error: unclosed delimiter' >&2\nexit 1",
       CompileError::Kind::compile,
       "[main.typ:1:8: error: expected expression, main.typ:3:0: error: unclosed delimiter]"},
      {"silent failure", "exit 3", CompileError::Kind::compile, "[typesetter exited with code 3]"},
      {"crash", "kill -SEGV $$", CompileError::Kind::compile, "[typesetter ended by signal 11]"},
      {"no output", "exit 0", CompileError::Kind::pdf, "[no readable PDF: No such file or directory]"},
      {"not a PDF", "echo hello > out.pdf", CompileError::Kind::pdf, "[no readable PDF: the output is not a PDF]"},
  };
  for (const auto& c : cases) {
    auto pdf = compile("x", fake(c.script));
    ASSERT_FALSE(pdf) << c.name;
    EXPECT_EQ(pdf.error().kind, c.kind) << c.name;
    EXPECT_EQ(pdf.error().diagnostics, c.diagnostics) << c.name;
    EXPECT_TRUE(temp_folders_gone()) << c.name;
    EXPECT_TRUE(children.running().empty()) << c.name;
  }

  Typesetter missing = typesetter_in(dir.path() / "nowhere");
  auto pdf = compile("x", missing);
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().diagnostics, "[typesetter not available: No such file or directory]");
  EXPECT_TRUE(temp_folders_gone());
}

TEST_F(Compile, ATypesetterThatCrashesOnHostileInputIsAnError) {
  // Thousands of nested quotes overflow the typesetter's stack.
  ExportInput input{.enhanced_md = std::string(5000, '>') + " deep"};
  auto pdf = compile(render_export_markup(input), real());
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().kind, CompileError::Kind::compile);
  EXPECT_THAT(pdf.error().diagnostics, HasSubstr("typesetter ended by signal"));
  EXPECT_TRUE(temp_folders_gone());
}

TEST_F(Compile, TheDeepestNestingAllowedCompiles) {
  const std::string markdown = std::string(10, '>') + " - - - *a **b [c](https://x.test)***";
  ASSERT_EQ(markdown_nesting_depth(markdown), kMaxMarkdownNesting);
  auto pdf = compile(render_export_markup({.enhanced_md = markdown}), real());
  ASSERT_TRUE(pdf) << pdf.error().diagnostics;
  EXPECT_THAT(pdf_text(save(*pdf, "deepest.pdf")), HasSubstr("a b c"));
}

TEST_F(Compile, ATypesetterPastItsMemoryLimitIsStoppedAndSaysSo) {
  Typesetter small = real();
  small.memory_limit = std::uint64_t{48} << 20;
  ExportInput input{.enhanced_md = "", .transcript = Transcript{}};
  for (int i = 0; i < 1000; ++i) input.transcript->items.push_back({"Ana", std::string(200, 'w') + " said."});
  auto pdf = compile(render_export_markup(input), small);
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().kind, CompileError::Kind::compile);
  EXPECT_EQ(pdf.error().diagnostics, "[ran out of memory (its limit is 48 MiB): this meeting is too large to export]");
  EXPECT_TRUE(temp_folders_gone());
}

TEST_F(Compile, OneCompilationRunsAtATimeTheNextWaitAndOneMoreIsRefused) {
  turns = std::make_shared<TypesetterTurns>(2);
  const fs::path lock = dir.path() / "running";
  const fs::path log = dir.path() / "log";
  const fs::path go = dir.path() / "go";
  // Each run holds the typesetter until `go` exists, and notes whether another one ran meanwhile.
  Typesetter held = fake("[ -e '" + lock.string() + "' ] && echo overlap >> '" + log.string() + "'\n: > '" +
                         lock.string() + "'\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\nrm '" +
                         lock.string() + "'\necho ran >> '" + log.string() + "'\nexit 1");
  held.children = &children;
  held.turns = turns;
  const auto outcomes = runtime.block_on([&]() -> async::Task<std::vector<std::string>> {
    std::vector<async::JoinHandle<std::expected<std::string, CompileError>>> calls;
    for (int i = 0; i < 4; ++i) calls.push_back(async::spawn(compile_markup_to_pdf("x", held)));
    // The one that found the line full ends at once; then the held run may finish.
    while (std::none_of(calls.begin(), calls.end(), [](const auto& call) { return call.is_finished(); })) {
      co_await async::sleep(5ms);
    }
    std::ofstream(go).put('\n');
    std::vector<std::string> out;
    for (auto& call : calls) {
      auto joined = co_await call.join();
      out.push_back(joined && !*joined ? joined->error().diagnostics : "unexpected");
    }
    std::sort(out.begin(), out.end());
    co_return out;
  }());
  EXPECT_EQ(outcomes, (std::vector<std::string>{
                          "An export is already running and 2 more are waiting for it; try again once they have finished.",
                          "[typesetter exited with code 1]", "[typesetter exited with code 1]",
                          "[typesetter exited with code 1]"}));
  EXPECT_EQ(dir.read_file("log"), "ran\nran\nran\n");
  EXPECT_TRUE(temp_folders_gone());
}

TEST_F(Compile, PreparingTheTemporaryRootSweepsWhatACrashedRunLeft) {
  const fs::path root = dir.path() / "cache" / "export";
  EXPECT_EQ(prepare_temp_root(root), 0u);
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {".tmpAbc123", ".tmpOld999", "not-ours"}) {
    dir.write_file(fs::path("cache/export") / name / "main.typ", "left behind");
    fs::last_write_time(root / name, long_ago);
  }
  fs::create_directory(root / ".tmpNew000");  // a folder of this run's
  EXPECT_EQ(prepare_temp_root(root), 2u);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tmpNew000", "not-ours"}));

  // A compilation makes its folder there and removes it.
  Typesetter typesetter = fake("pwd > '" + (dir.path() / "where").string() + "'\nexit 1");
  typesetter.temp_root = root;
  ASSERT_FALSE(compile("x", typesetter));
  EXPECT_EQ(fs::path(dir.read_file("where")).parent_path(), root);
  EXPECT_EQ(left.size(), static_cast<std::size_t>(std::distance(fs::directory_iterator(root), fs::directory_iterator())));
}

TEST_F(Compile, DiagnosticsAreCutAt64KiBWhileTheChildGoesOn) {
  // 1 MiB on the error output: more than a pipe holds, so the child ends only if it is read.
  auto pdf = compile("x", fake("head -c 1048576 /dev/zero | tr '\\0' x >&2\nexit 1"));
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().diagnostics, "[" + std::string(kMaxDiagnosticsBytes, 'x') + "]");
}

TEST_F(Compile, AChildPastTheLimitAloneIsKilled) {
  const fs::path pid_file = dir.path() / "pid";
  Typesetter slow = fake("echo $$ > '" + pid_file.string() + "'\nexec sleep 30");
  slow.time_limit = 300ms;
  const auto other = children.start({{"sleep", "30"}});
  ASSERT_TRUE(other);

  auto pdf = compile("x", slow);
  ASSERT_FALSE(pdf);
  EXPECT_EQ(pdf.error().kind, CompileError::Kind::compile);
  EXPECT_EQ(pdf.error().diagnostics, "[timed out after 0.3 s]");
  const pid_t pid = std::stoi(dir.read_file("pid"));
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and collected
  EXPECT_TRUE(temp_folders_gone());
  ASSERT_EQ(children.running().size(), 1u);  // the other child runs on
  EXPECT_EQ(children.running()[0].pid, *other);
  children.terminate_all(0ms);
}

TEST_F(Compile, ACancelledCompileKillsItsChild) {
  const fs::path pid_file = dir.path() / "pid";
  Typesetter slow = fake("echo $$ > '" + pid_file.string() + ".new' && mv '" + pid_file.string() + ".new' '" +
                         pid_file.string() + "'\nexec sleep 30");
  slow.children = &children;
  // The caller gives up once the child runs: select cancels the compile.
  auto gave_up = runtime.block_on([&]() -> async::Task<bool> {
    auto compiling = compile_markup_to_pdf("x", slow);
    auto started = [&]() -> async::Task<void> {
      while (!fs::exists(pid_file)) co_await async::sleep(std::chrono::milliseconds(5));
    };
    auto waiting = started();
    auto first = co_await async::select(std::move(compiling), std::move(waiting));
    co_return first.index() == 1;
  }());
  EXPECT_TRUE(gave_up);
  EXPECT_TRUE(children.running().empty());
  const pid_t pid = std::stoi(dir.read_file("pid"));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_TRUE(temp_folders_gone());
}

TEST_F(Compile, TheChildSeesItsFolderAndLittleElse) {
  const fs::path report = dir.path() / "report";
  auto pdf = compile("the markup", fake("{ env | sort; echo \"args: $*\"; echo \"pwd: $(pwd)\"; ls -A; stat -c %a .; "
                                        "cat main.typ; echo; cat; echo end; } > '" + report.string() + "'\nexit 1"));
  ASSERT_FALSE(pdf);
  const std::string seen = dir.read_file("report");
  const std::string pwd = line_starting(seen, "pwd: ");
  ASSERT_FALSE(pwd.empty()) << seen;
  const std::string where = pwd.substr(5);
  EXPECT_EQ(fs::path(where).parent_path(), dir.path() / "tmp");
  EXPECT_THAT(seen, HasSubstr("HOME=" + where + "\n"));
  EXPECT_THAT(seen, Not(HasSubstr("TMPDIR=")));
  // The bundled faces first, then the system's font folders.
  std::string font_paths = " --font-path " + (dir.path() / "fake/typst-fonts").string();
  for (const auto& folder : system_font_dirs()) font_paths += " --font-path " + folder.string();
  EXPECT_THAT(seen, HasSubstr("args: compile --root " + where + font_paths + " --diagnostic-format short main.typ out.pdf\n"));
  // Only the markup, in a folder of its own user's; standard input is empty.
  EXPECT_THAT(seen, HasSubstr("\nmain.typ\n700\nthe markup\nend\n"));
}

}  // namespace
}  // namespace export_core
