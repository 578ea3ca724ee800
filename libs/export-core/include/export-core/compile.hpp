#pragma once
// Compiling the markup into PDF bytes with the typesetter the build puts beside the executable (Typst
// 0.10 and the Pretendard faces), one child process per call:
// - a fresh private (0700) temporary folder holding only main.typ, removed in every case;
// - `typst compile --root <folder> --font-path <fonts> --diagnostic-format short main.typ out.pdf`
//   started in that folder with HOME set to it and nothing else of this process's environment,
//   standard input at /dev/null, standard output discarded, diagnostics read from a pipe (64 KiB kept);
// - awaited on the runtime's reactor, no thread held; after the time limit the child alone is killed by
//   its pid, and so is a child still running when the caller's task is cancelled;
// - the PDF read back, at most 256 MiB.
// The markup comes from render_export_markup, where user text is escaped, so it never imports a
// package or reads a file: the typesetter reads its folder and the fonts.
#include <async/core.hpp>
#include <platform/child_processes.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace export_core {

inline constexpr std::size_t kMaxDiagnosticsBytes = 64 * 1024;
inline constexpr std::size_t kMaxPdfBytes = std::size_t{256} * 1024 * 1024;

struct Typesetter {
  std::filesystem::path executable;  // typst
  std::filesystem::path font_dir;    // the Pretendard faces
  std::chrono::milliseconds time_limit = std::chrono::seconds(120);
  platform::ProcessRegistry* children = &platform::ProcessRegistry::process_wide();
};

// The typesetter as the build lays it out in `dir`: dir/typst and dir/typst-fonts.
Typesetter typesetter_in(const std::filesystem::path& dir);

// The one beside the running executable.
Typesetter typesetter_beside_executable();

struct CompileError {
  enum class Kind {
    compile,  // the markup did not compile, or the typesetter could not run
    pdf,      // it reported success without a readable PDF
  };
  Kind kind;
  // A bracketed, comma-separated list: "[main.typ:1:8: error: expected expression, ...]".
  std::string diagnostics;
};

// Pass a named Typesetter, not a temporary built inside the awaiting statement (see the README).
async::Task<std::expected<std::string, CompileError>> compile_markup_to_pdf(std::string markup,
                                                                           Typesetter typesetter);

}  // namespace export_core
