// The sidecar lookup over a temporary folder: a real folder with the executable, and a folder whose
// "brevanto" is a symbolic link to it, as a program started through a link sees itself.
#include "sidecar2-plugin/plugin.hpp"
#include "sidecar2-plugin/sidecar.hpp"

#include <platform/dirs.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace sidecar2_plugin {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "velmor-sidecar-stt";

TEST(Sidecar, FindsTheProgramBesideTheExecutableOrThroughTheLinksTarget) {
  struct Case {
    std::string what;
    std::vector<std::string> real_files;                          // besides real/brevanto
    std::vector<std::pair<std::string, std::string>> real_links;  // name -> target
    std::string executable;                                       // relative to the temp folder
    std::string program;  // relative to the temp folder; empty: the call fails
    std::string error;
  };
  const std::string invalid_utf8 = std::string(kName) + "-\xff\xfe";
  const std::vector<Case> cases{
      {"found beside the executable", {std::string(kName)}, {}, "real/brevanto", "real/velmor-sidecar-stt"},
      {"found through the link's target", {std::string(kName) + "-x86_64-unknown-linux-gnu"}, {}, "link/brevanto",
       "real/velmor-sidecar-stt-x86_64-unknown-linux-gnu"},
      {"the exact name is no match in the fallback", {std::string(kName)}, {}, "link/brevanto", "", "Sidecar creation failed: sidecar 'velmor-sidecar-stt' not found in <real>"},
      {"a first match that is a link is refused", {}, {{std::string(kName) + "-x86_64", "/bin/sh"}}, "link/brevanto",
       "", "Sidecar creation failed: sidecar binary is a symlink"},
      {"none found names the folder", {"velmor-sidecar", "other-velmor-sidecar-stt-x"}, {}, "link/brevanto",
       "", "Sidecar creation failed: sidecar 'velmor-sidecar-stt' not found in <real>"},
      {"no link: the lookup's failure, the folder not listed", {std::string(kName) + "-x86_64"}, {}, "real/brevanto",
       "", "Sidecar creation failed: no program named velmor-sidecar-stt in <real>"},
      {"names that are not UTF-8 are passed over", {invalid_utf8, std::string(kName) + "-ok"}, {}, "link/brevanto",
       "real/velmor-sidecar-stt-ok"},
      {"only a name that is not UTF-8", {invalid_utf8}, {}, "link/brevanto", "", "Sidecar creation failed: sidecar 'velmor-sidecar-stt' not found in <real>"},
      {"a link whose target is gone", {}, {}, "link/dangling", "", "Sidecar creation failed: failed to resolve symlink: No such file or directory"},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    const auto root = fs::canonical(dir.path());
    const auto real = root / "real";
    dir.write_file("real/brevanto", "#!/bin/sh\n");
    for (const auto& file : c.real_files) dir.write_file(fs::path("real") / file, "#!/bin/sh\n");
    for (const auto& [name, target] : c.real_links) fs::create_symlink(target, real / name);
    fs::create_directory(root / "link");
    fs::create_symlink("../real/brevanto", root / "link/brevanto");
    fs::create_symlink("../real/missing", root / "link/dangling");

    auto command = sidecar(kName, {.executable = root / c.executable, .home = fs::path("/home/tester")});
    if (!c.program.empty()) {
      ASSERT_TRUE(command) << c.what << ": " << command.error().to_string();
      EXPECT_EQ(*command, (SidecarCommand{root / c.program, {}, "/home/tester"})) << c.what;
    } else {
      ASSERT_FALSE(command) << c.what << ": " << command->program;
      auto expected = c.error;
      if (auto at = expected.find("<real>"); at != std::string::npos) expected.replace(at, 6, real.string());
      EXPECT_EQ(command.error().kind, SidecarError::Kind::SidecarCreationFailed) << c.what;
      EXPECT_EQ(command.error().to_string(), expected) << c.what;
    }
  }
}

TEST(Sidecar, ACommandStartsInTheHomeFolderWithItsStreamsPipedAndTheErrorTextsAreThePlugins) {
  test_support::TempDir dir;
  dir.write_file("velmor-sidecar-stt", "#!/bin/sh\n");
  auto command = sidecar(kName, {.lookup_dir = dir.path()});
  ASSERT_TRUE(command) << command.error().to_string();
  EXPECT_EQ(command->working_dir, platform::home_dir().value());
  EXPECT_TRUE(command->args.empty());
  command->args = {"serve", "--any-token"};
  const auto spec = command->process_spec();
  EXPECT_EQ(spec.argv, (std::vector<std::string>{(dir.path() / "velmor-sidecar-stt").string(), "serve", "--any-token"}));
  EXPECT_EQ(spec.working_dir, platform::home_dir());
  EXPECT_EQ(spec.stdout_to, platform::Output::pipe);
  EXPECT_EQ(spec.stderr_to, platform::Output::pipe);

  EXPECT_EQ(SidecarError::binary_not_found().to_string(), "Sidecar binary not found");
  EXPECT_EQ(SidecarError::io_error(std::make_error_code(std::errc::permission_denied)).to_string(), "Permission denied");
  EXPECT_EQ(SidecarError::creation_failed("no").to_string(), "Sidecar creation failed: no");
}

TEST(Sidecar, ThePluginHasNoCommands) {
  const auto plugin = init_sidecar2_plugin();
  EXPECT_EQ(plugin.name, "sidecar2");
  EXPECT_TRUE(plugin.commands.names().empty());
  EXPECT_FALSE(plugin.setup);
}

}  // namespace
}  // namespace sidecar2_plugin
