#include "rezavoviv/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

namespace rezavoviv {
namespace {

using E = RezavovivError;
using Kind = RezavovivErrorKind;

storage::IoError io_error(std::errc code, std::string message) {
  return storage::IoError{std::move(message), std::make_error_code(code)};
}

TEST(RezavovivError, EveryVariantShowsItsText) {
  struct Case {
    RezavovivError error;
    std::size_t index;
    std::string text;
  };
  const std::vector<Case> cases = {
      {db_core::Error::database(1, "no such function: rezavoviv_init"), 0,
       "db_core error: error returned from database: (code: 1) no such function: rezavoviv_init"},
      {io_error(std::errc::permission_denied, "Permission denied"), 1, "io error: Permission denied"},
      {json::Error{"missing field `rows`", 1, 12}, 2,
       "invalid rezavoviv network response: missing field `rows` at line 1 column 12"},
      {E::MissingCacheDir{}, 3, "no cache directory is available for the bundled rezavoviv extension"},
      {E::CloseHookRegistration{7}, 4, "failed to register the rezavoviv close hook: sqlite error 7"},
      {E::CloseHookRegistration{-1}, 4, "failed to register the rezavoviv close hook: sqlite error -1"},
      {E::TransactionObserverRegistration{21}, 5,
       "failed to register the rezavoviv transaction observer: sqlite error 21"},
      {E::ExtensionInitialization{"version 1.0.0"}, 6, "failed to initialize the rezavoviv extension: version 1.0.0"},
      {E::ExtensionInitialization{""}, 6, "failed to initialize the rezavoviv extension: "},
      {E::WalRequired{}, 7, "RezavOviv requires WAL journal mode for commit-safe change notifications"},
      {E::InvalidPendingPayloadLimits{}, 8, "rezavoviv pending payload limits must be greater than zero"},
      {E::OutboundPayloadTooLarge{3, 10, 2048, 2, 100, 1024}, 9,
       "rezavoviv outbound payload exceeds the safe send limit: observed 3 chunks, 10 rows, and 2048 bytes "
       "(limits: 2 chunks, 100 rows, and 1024 bytes)"},
      {E::OutboundPayloadTooLarge{.chunks = 1, .rows = 5'000'000'000, .bytes = 8'589'934'592, .max_chunks = 8,
                                  .max_rows = 4096, .max_bytes = 33'554'432},
       9,
       "rezavoviv outbound payload exceeds the safe send limit: observed 1 chunks, 5000000000 rows, and 8589934592 "
       "bytes (limits: 8 chunks, 4096 rows, and 33554432 bytes)"},
      {E::UnsupportedBundledRezavoviv{}, 10,
       "the bundled rezavoviv extension is not available for this target; supported targets: "
       "macos/{aarch64,x86_64}, ios (via bundled RezavOviv.xcframework), android/{arm64-v8a,armeabi-v7a,x86_64}, "
       "linux/{gnu,musl}/{aarch64,x86_64}, windows/x86_64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.value().index(), c.index) << c.text;
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

TEST(RezavovivError, OnlyWrappingVariantsHaveACause) {
  EXPECT_EQ(RezavovivError(db_core::Error::row_not_found()).cause(),
            "no rows returned by a query that expected to return at least one row");
  EXPECT_EQ(RezavovivError(io_error(std::errc::timed_out, "timed out")).cause(), "timed out");
  EXPECT_EQ(RezavovivError(json::Error{"expected value", 1, 1}).cause(), "expected value at line 1 column 1");
  for (const RezavovivError& error :
       {RezavovivError(E::MissingCacheDir{}), RezavovivError(E::CloseHookRegistration{7}),
        RezavovivError(E::TransactionObserverRegistration{1}), RezavovivError(E::ExtensionInitialization{"x"}),
        RezavovivError(E::WalRequired{}), RezavovivError(E::InvalidPendingPayloadLimits{}),
        RezavovivError(E::OutboundPayloadTooLarge{}), RezavovivError(E::UnsupportedBundledRezavoviv{})}) {
    EXPECT_EQ(error.cause(), std::nullopt) << error.debug_string();
  }
}

TEST(RezavovivError, DebugFormNamesTheVariantAndItsPayload) {
  EXPECT_EQ(RezavovivError(E::CloseHookRegistration{7}).debug_string(), "CloseHookRegistration(7)");
  EXPECT_EQ(RezavovivError(E::WalRequired{}).debug_string(), "WalRequired");
  EXPECT_EQ(RezavovivError(E::ExtensionInitialization{"a \"b\""}).debug_string(),
            "ExtensionInitialization(\"a \\\"b\\\"\")");
  EXPECT_EQ(RezavovivError(db_core::Error::other("gone")).debug_string(), "Database(\"gone\")");
  EXPECT_EQ(RezavovivError(E::OutboundPayloadTooLarge{3, 10, 2048, 2, 100, 1024}).debug_string(),
            "OutboundPayloadTooLarge { chunks: 3, rows: 10, bytes: 2048, max_chunks: 2, max_rows: 100, "
            "max_bytes: 1024 }");
}

TEST(RezavovivErrorKind, DatabaseErrorsByMessageThenCode) {
  struct Case {
    int code;
    std::string message;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {2067, "database is locked", Kind::transient},  // the text decides whatever the code
      {10004, "Database Table Is Locked", Kind::transient},
      {2067, "UNIQUE constraint failed: t.id", Kind::fatal},
      {10004, "unrelated", Kind::auth},
      {5, "unrelated", Kind::transient},
      {6, "unrelated", Kind::transient},
      {517, "unrelated", Kind::fatal},  // an extended busy code is not the plain one
      {10000, "unrelated", Kind::transient},
      {10003, "unrelated", Kind::transient},
      {10006, "unrelated", Kind::transient},
      {10001, "unrelated", Kind::fatal},
      {10002, "unrelated", Kind::fatal},
      {10005, "unrelated", Kind::fatal},
      {100000, "x", Kind::transient},
      {100001, "x", Kind::transient},
      {100004, "x", Kind::transient},
      {100005, "x", Kind::transient},
      {100007, "x", Kind::transient},
      {100008, "x", Kind::transient},
      {100002, "x", Kind::fatal},
      {100003, "x", Kind::fatal},
      {100006, "x", Kind::fatal},
      {12345, "x", Kind::transient},  // other codes above 9999
      {9999, "x", Kind::fatal},
      {-5, "x", Kind::fatal},
      {1, "status 409: {\"errors\":[{\"status\":\"409\",\"code\":\"already_exists\"}]}", Kind::transient},
      // One entry that is not a passing one ends the search: no phrase, the code decides.
      {1, "timed out {\"errors\":[{\"status\":\"404\",\"code\":\"not_found\"},{\"status\":\"500\",\"code\":\"x\"}]}",
       Kind::fatal},
      {10004, "{\"errors\":[{\"status\":\"500\",\"code\":\"x\"}]}", Kind::auth},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rezavoviv_error_kind(db_core::Error::database(c.code, c.message)), c.kind)
        << c.code << " " << c.message;
  }
}

TEST(RezavovivErrorKind, OtherAccessLayerFailuresByTheirText) {
  // "pool timed out while waiting for an open connection"
  EXPECT_EQ(rezavoviv_error_kind(db_core::Error::pool_timed_out()), Kind::transient);
  EXPECT_EQ(rezavoviv_error_kind(db_core::Error::pool_closed()), Kind::fatal);
  EXPECT_EQ(rezavoviv_error_kind(db_core::Error::io("connection reset by peer")), Kind::transient);
  EXPECT_EQ(rezavoviv_error_kind(db_core::Error::row_not_found()), Kind::fatal);
}

TEST(RezavovivErrorKind, IoErrorsBySystemCodeThenText) {
  for (std::errc code : {std::errc::connection_reset, std::errc::connection_aborted, std::errc::not_connected,
                         std::errc::broken_pipe, std::errc::resource_unavailable_try_again,
                         std::errc::operation_would_block, std::errc::timed_out, std::errc::interrupted}) {
    EXPECT_EQ(rezavoviv_error_kind(io_error(code, "x")), Kind::transient) << static_cast<int>(code);
  }
  EXPECT_EQ(rezavoviv_error_kind(io_error(std::errc::permission_denied, "read timed out")), Kind::transient);
  EXPECT_EQ(rezavoviv_error_kind(io_error(std::errc::permission_denied, "Permission denied")), Kind::fatal);
  EXPECT_EQ(rezavoviv_error_kind(storage::IoError{"no code", {}}), Kind::fatal);
}

TEST(RezavovivErrorKind, EveryOtherVariantIsFatal) {
  for (const RezavovivError& error :
       {RezavovivError(json::Error{"timed out"}), RezavovivError(E::MissingCacheDir{}),
        RezavovivError(E::CloseHookRegistration{5}), RezavovivError(E::TransactionObserverRegistration{5}),
        RezavovivError(E::ExtensionInitialization{"database is locked"}), RezavovivError(E::WalRequired{}),
        RezavovivError(E::InvalidPendingPayloadLimits{}), RezavovivError(E::OutboundPayloadTooLarge{}),
        RezavovivError(E::UnsupportedBundledRezavoviv{})}) {
    EXPECT_EQ(rezavoviv_error_kind(error), Kind::fatal) << error.debug_string();
  }
}

TEST(RezavovivErrorKind, MessageClassification) {
  struct Case {
    std::string message;
    bool transient;
  };
  const std::vector<Case> cases = {
      {"Connection Reset By Peer", true},
      {"error sending request for url (https://relay.example/db/x/changes)", true},
      {"Timeout was reached", true},
      {"request TIMED OUT", true},
      {"unable to upload payload chunk 3", true},
      {"Status 429 Too Many Requests", true},
      {"status 429", false},
      {"", false},
      {"connection refused", false},
      // The error list, read from the first brace to the end.
      {"send failed: {\"errors\": [{\"status\": \"404\", \"code\": \"not_found\"}]}", true},
      {"{\"errors\":[{\"status\":\"409\",\"code\":\"apply_batch_superseded\"},"
       "{\"code\":\"already_exists\",\"status\":\"409\"}]}",
       true},
      {"{\"errors\":[{\"status\":\"409\",\"code\":\"not_found\"}]}", false},
      {"{\"errors\":[{\"status\":404,\"code\":\"not_found\"}]}", false},
      {"{\"errors\":[{\"status\":\"404\"}]}", false},
      {"{\"errors\":[\"timed out\"]}", false},
      {"timed out {\"errors\":[{\"status\":\"500\",\"code\":\"x\"}]}", false},
      // No list to decide on: the phrases apply.
      {"timed out {\"errors\":[]}", true},
      {"timed out {\"errors\":{}}", true},
      {"timed out {\"errors\":[{\"status\":\"404\",\"code\":\"not_found\"}]} trailing", true},
      {"timed out {not json", true},
      {"{\"errors\":[{\"status\":\"404\",\"code\":\"not_found\"}]}  \n", true},
      {"{\"errors\":[{\"status\":\"404\",\"code\":\"not_found\"}]} x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(message_says_transient(c.message), c.transient) << c.message;
}

}  // namespace
}  // namespace rezavoviv
