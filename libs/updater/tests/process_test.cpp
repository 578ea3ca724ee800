// A program copied to a temporary folder installs a signed replacement from an HTTPS fake over its
// own file and starts again into it; the replacement writes a marker file.
#include "support/minisign_signer.hpp"
#include "support/read_file.hpp"

#include <test-support/loopback_http.hpp>
#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace updater {
namespace {

using testing::read_file;

TEST(UpdateProcess, InstallsTheReplacementAndRestartsIntoIt) {
  test_support::TempDir dir;
  const auto program = dir.path() / "probe";
  std::filesystem::copy_file(UPDATER_PROCESS_PROBE, program);
  const std::string replacement = read_file(UPDATER_PROCESS_PROBE) + "BREVANTO-UPDATED";
  testing::MinisignSigner signer;
  test_support::LoopbackHttpServer server({.tls = true}, [&](const test_support::RecordedRequest& request) {
    if (request.target == "/file") return test_support::FakeReply{.status = 200, .body = replacement};
    nlohmann::json manifest{{"version", "2.0.0"}, {"url", server.url("/file")}, {"signature", signer.sign(replacement)}};
    return test_support::FakeReply{.status = 200, .body = manifest.dump()};
  });
  const auto marker = dir.path() / "marker";
  const std::string endpoint = server.url("/manifest"), ca = server.ca_file(), key = signer.public_key();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), endpoint.c_str(), ca.c_str(), key.c_str(), marker.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(marker), "updated");
  EXPECT_EQ(read_file(program), replacement);
}

}  // namespace
}  // namespace updater
