// The Secret Service backend against a real gnome-keyring daemon on a private D-Bus session. The
// test starts itself again inside `dbus-run-session` with a keyring unlocked for a temporary home.
#include <store2-plugin/credential_backend.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace {

using namespace store2_plugin;

constexpr const char* kChildFlag = "BREVANTO_SECRET_SERVICE_CHILD";

bool on_path(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string self_path() {
  char buffer[4096];
  auto n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void exercise_backend() {
  auto opened = open_secret_service_backend();
  ASSERT_TRUE(opened) << opened.error().message;
  auto& backend = **opened;
  const std::string target = "llm:openai.com.corvane.stable.secure-store";

  EXPECT_TRUE(backend.read(target).error().is_not_found());
  ASSERT_TRUE(backend.write(target, "llm:openai", "sk-first"));
  ASSERT_TRUE(backend.write(target, "llm:openai", "sk-second \u00e9"));
  EXPECT_EQ(backend.read(target).value(), "sk-second \u00e9");
  ASSERT_TRUE(backend.write("empty.com.corvane.stable.secure-store", "empty", ""));
  EXPECT_EQ(backend.read("empty.com.corvane.stable.secure-store").value(), "");
  ASSERT_TRUE(backend.remove(target));
  EXPECT_TRUE(backend.read(target).error().is_not_found());
  EXPECT_TRUE(backend.remove(target).error().is_not_found());
}

TEST(SecretServiceBackend, StoresReadsAndDeletesInGnomeKeyring) {
  if (std::getenv(kChildFlag)) {
    exercise_backend();
    return;
  }
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (scripts/install-deps.sh)";

  test_support::TempDir home;
  const std::string command =
      "cd '" + home.path().string() + "' && HOME='" + home.path().string() + "' XDG_DATA_HOME='" +
      (home.path() / "data").string() + "' XDG_CACHE_HOME='" + (home.path() / "cache").string() +
      "' XDG_RUNTIME_DIR='" + home.path().string() + "' " +
      // GLib keeps a few allocations for the whole process (the D-Bus connection, type data).
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + kChildFlag +
      "=1 dbus-run-session -- sh -c \"printf test | gnome-keyring-daemon --unlock --components=secrets "
      ">/dev/null 2>&1 && exec '" + self_path() +
      "' --gtest_filter=SecretServiceBackend.StoresReadsAndDeletesInGnomeKeyring\" > '" +
      (home.path() / "child.log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const auto log = home.read_file("child.log");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && log.find("[  PASSED  ] 1 test") != std::string::npos) return;
  ADD_FAILURE() << "keyring run failed (status " << status << "):\n" << log;
}

constexpr const char* kLockedChildFlag = "BREVANTO_LOCKED_KEYRING_CHILD";

// A keyring that stays locked: its default collection is gone ("missing"), or its unlock prompt is
// dismissed ("dismissed"). What was not kept is said in words, never as the D-Bus error.
void exercise_locked_keyring(const std::string& mode) {
  auto opened = open_secret_service_backend();
  ASSERT_TRUE(opened) << opened.error().message;
  auto& backend = **opened;
  const std::string target = "stt:deepgram.com.corvane.stable.secure-store";
  auto written = backend.write(target, "stt:deepgram", "dg-key");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, CredentialError::Kind::keyring_locked);
  EXPECT_EQ(written.error().message,
            "The keyring did not open: the key was not saved. Unlock the keyring or create one when your desktop asks, or choose to keep keys in a private file.");
  auto read = backend.read(target);
  ASSERT_FALSE(read);
  if (mode == "missing") {
    EXPECT_TRUE(read.error().is_not_found()) << read.error().message;
  } else {
    EXPECT_EQ(read.error().message,
              "The keyring did not open: the stored key could not be read. Unlock the keyring or create one when your desktop asks, or choose to keep keys in a private file.");
  }
}

TEST(SecretServiceBackend, ALockedKeyringSaysSoInWords) {
  if (const char* mode = std::getenv(kLockedChildFlag)) {
    exercise_locked_keyring(mode);
    return;
  }
  if (!on_path("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is not installed (scripts/install-deps.sh)";
  for (const std::string mode : {"missing", "dismissed"}) {
    SCOPED_TRACE(mode);
    test_support::TempDir home;
    const std::string log = (home.path() / "child.log").string();
    const std::string fake_log = (home.path() / "fake.log").string();
    const std::string command =
        "cd '" + home.path().string() + "' && HOME='" + home.path().string() + "' " +
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + kLockedChildFlag + "=" + mode +
        " dbus-run-session -- sh -c \"'" + FAKE_LOCKED_KEYRING + "' " + mode + " > '" + fake_log +
        "' & until grep -q ready '" + fake_log + "' 2>/dev/null; do sleep 0.02; done; exec '" + self_path() +
        "' --gtest_filter=SecretServiceBackend.ALockedKeyringSaysSoInWords\" > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    const auto output = home.read_file("child.log");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("[  PASSED  ] 1 test") != std::string::npos)
        << "locked keyring run failed (status " << status << "):\n" << output << "\nfake:\n" << home.read_file("fake.log");
  }
}

constexpr const char* kNoCollectionChildFlag = "BREVANTO_NO_COLLECTION_CHILD";

// gnome-keyring started with only its secrets component and no login keyring: its default alias names
// a "login" collection that does not exist, and the prompt for a new keyring cannot be shown.
TEST(SecretServiceBackend, AGnomeKeyringWithoutLoginCollectionSaysSoInWords) {
  if (std::getenv(kNoCollectionChildFlag)) {
    exercise_locked_keyring("missing");
    return;
  }
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (scripts/install-deps.sh)";
  test_support::TempDir home;
  const std::string command =
      "cd '" + home.path().string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home.path().string() +
      "' XDG_DATA_HOME='" + (home.path() / "data").string() + "' XDG_RUNTIME_DIR='" + home.path().string() + "' " +
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " + kNoCollectionChildFlag +
      "=1 dbus-run-session -- sh -c \"gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 && exec '" +
      self_path() + "' --gtest_filter=SecretServiceBackend.AGnomeKeyringWithoutLoginCollectionSaysSoInWords\" > '" +
      (home.path() / "child.log").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  const auto log = home.read_file("child.log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && log.find("[  PASSED  ] 1 test") != std::string::npos)
      << "keyring run failed (status " << status << "):\n" << log;
}

}  // namespace
