#pragma once
// Compiling the markup into PDF bytes with the typesetter the build puts beside the executable (Typst
// 0.10 and the Pretendard faces), one child process per call:
// - one at a time: a compilation waits for its turn (TypesetterTurns), and one that finds the line
//   full is refused at once;
// - a fresh private (0700) temporary folder in the typesetter's temporary root holding only main.typ,
//   removed in every case; folders a crashed run left behind are swept by prepare_temp_root;
// - `typst compile --root <folder> --font-path <fonts> [--font-path <system font folder> ...]
//   --diagnostic-format short main.typ out.pdf`: the bundled faces first, then the folders fontconfig
//   names (system_fonts.hpp), looked up at each compilation so that fonts installed meanwhile count;
//   started in that folder with HOME set to it and nothing else of this process's environment,
//   standard input at /dev/null, standard output discarded, diagnostics read from a pipe (64 KiB kept),
//   under an address-space limit (RLIMIT_AS) and killed should the thread that started it end;
// - awaited on the runtime's reactor, no thread held; after the time limit the child alone is killed by
//   its pid, and so is a child still running when the caller's task is cancelled;
// - the PDF read back, at most 256 MiB.
// The markup comes from render_export_markup, where user text is escaped, so it never imports a
// package or reads a file: the typesetter reads its folder and the fonts.
#include <async/core.hpp>
#include <async/mutex.hpp>
#include <async/semaphore.hpp>
#include <platform/child_processes.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace export_core {

inline constexpr std::size_t kMaxDiagnosticsBytes = 64 * 1024;
inline constexpr std::size_t kMaxPdfBytes = std::size_t{256} * 1024 * 1024;

// The address space the typesetter may map (its peak is about 25 MB above what it holds). At the input
// bounds of input_bounds.hpp a transcript, paragraphs and notes as a model writes them stay below it
// (227, 107 and 145 MB resident; 2 MB more with Debian's Noto and Symbola fonts, and 92 MB for 477 KB
// of Chinese, Japanese, Korean and emoji); hundreds of KB of bare headings or one endless paragraph
// reach it and end as "ran out of memory".
inline constexpr std::uint64_t kTypesetterMemoryLimit = std::uint64_t{320} << 20;
// Compilations that may wait for their turn while one runs; one more is refused.
inline constexpr std::size_t kMaxWaitingCompilations = 4;

// Turns at the typesetter: one compilation runs, up to `max_waiting` wait in arrival order.
class TypesetterTurns {
 public:
  explicit TypesetterTurns(std::size_t max_waiting = kMaxWaitingCompilations);

  // Held while a compilation runs; the next one starts once it goes.
  struct Turn {
    async::SemaphorePermit place;
    async::MutexGuard turn;
  };
  // Waits for the turn; nothing at once when the line is full.
  async::Task<std::optional<Turn>> take() const;

  std::size_t max_waiting() const { return max_waiting_; }

  // The turns of the whole process.
  static std::shared_ptr<TypesetterTurns> process_wide();

 private:
  std::size_t max_waiting_;
  async::Semaphore places_;
  async::Mutex turn_;
};

struct Typesetter {
  std::filesystem::path executable;  // typst
  std::filesystem::path font_dir;    // the Pretendard faces
  // Also the system's font folders (CJK, emoji, other scripts), after the bundled faces.
  bool system_fonts = true;
  std::chrono::milliseconds time_limit = std::chrono::seconds(120);
  std::uint64_t memory_limit = kTypesetterMemoryLimit;  // RLIMIT_AS of the child
  // Where the temporary folders go; the system's temporary folder when empty.
  std::filesystem::path temp_root;
  platform::ProcessRegistry* children = &platform::ProcessRegistry::process_wide();
  std::shared_ptr<TypesetterTurns> turns = TypesetterTurns::process_wide();
};

// The typesetter as the build lays it out in `dir`: dir/typst and dir/typst-fonts.
Typesetter typesetter_in(const std::filesystem::path& dir);

// The one beside the running executable.
Typesetter typesetter_beside_executable();

// Creates the temporary root (0700, with its parents) and removes the temporary folders in it that
// are older than this process: what a run that crashed left behind. Returns how many went.
std::expected<std::size_t, std::string> prepare_temp_root(const std::filesystem::path& root);

struct CompileError {
  enum class Kind {
    compile,  // the markup did not compile, or the typesetter could not run
    pdf,      // it reported success without a readable PDF
    busy,     // the line of compilations waiting for their turn was full; `diagnostics` says so
  };
  Kind kind;
  // A bracketed, comma-separated list: "[main.typ:1:8: error: expected expression, ...]".
  std::string diagnostics;
};

// Pass a named Typesetter, not a temporary built inside the awaiting statement (see the README).
async::Task<std::expected<std::string, CompileError>> compile_markup_to_pdf(std::string markup,
                                                                           Typesetter typesetter);

}  // namespace export_core
