#include <misc-plugin/fingerprint.hpp>

#include <test-support/temp_dir.hpp>

#include <gtest/gtest.h>

namespace {

using namespace misc_plugin;

TEST(DeviceFingerprint, LowerCaseHexOfTheTrimmedMachineId) {
  const auto fingerprint = device_fingerprint(std::string("4c4c4544004e3010\n"), {});
  EXPECT_EQ(fingerprint, fingerprint_of("4c4c4544004e3010"));
  EXPECT_EQ(device_fingerprint(std::string("  4c4c4544004e3010"), {}), fingerprint);
  EXPECT_LE(fingerprint.size(), 16u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(fingerprint.front(), '0');
  EXPECT_EQ(fingerprint_of("a"), fingerprint_of("a"));
  EXPECT_NE(fingerprint_of("a"), fingerprint_of("b"));
}

TEST(DeviceFingerprint, WithoutMachineIdEachInstallationKeepsItsOwn) {
  test_support::TempDir first, second;
  const auto a = device_fingerprint(std::nullopt, first.path() / "app" / "install-id");
  EXPECT_EQ(device_fingerprint(std::string("  \n"), first.path() / "app" / "install-id"), a) << "kept across runs";
  const auto b = device_fingerprint(std::nullopt, second.path() / "install-id");
  EXPECT_NE(a, b);
  EXPECT_NE(a, fingerprint_of("")) << "never the hash of an empty id";
}

}  // namespace
