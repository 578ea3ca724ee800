#pragma once
// RezavovivError: the one error of the layer that drives the sync extension. Each variant shows a fixed
// text (to_string); Database, Io and InvalidNetworkResponse carry the failure they wrap as their cause.
// rezavoviv_error_kind sorts every error into transient, auth or fatal for the runtime's retry policy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <json/error.hpp>
#include <json/schema.hpp>

#include "db-core/error.hpp"
#include "storage/io_error.hpp"

namespace rezavoviv {

class RezavovivError {
 public:
  struct Database {
    db_core::Error error;
  };
  struct Io {
    storage::IoError error;
  };
  struct InvalidNetworkResponse {
    json::Error error;
  };
  struct MissingCacheDir {};
  struct CloseHookRegistration {
    std::int32_t code = 0;  // SQLite result code
  };
  struct TransactionObserverRegistration {
    std::int32_t code = 0;
  };
  struct ExtensionInitialization {
    std::string text;
  };
  struct WalRequired {};
  struct InvalidPendingPayloadLimits {};
  struct OutboundPayloadTooLarge {
    std::uint32_t chunks = 0;
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
    std::uint32_t max_chunks = 0;
    std::uint64_t max_rows = 0;
    std::uint64_t max_bytes = 0;
  };
  // Kept for targets without an extension image; this build carries one and never returns it.
  struct UnsupportedBundledRezavoviv {};

  // In this order: the index of each alternative is the variant's number.
  using Variant = std::variant<Database, Io, InvalidNetworkResponse, MissingCacheDir, CloseHookRegistration,
                               TransactionObserverRegistration, ExtensionInitialization, WalRequired,
                               InvalidPendingPayloadLimits, OutboundPayloadTooLarge, UnsupportedBundledRezavoviv>;

  // The conversions operations use to pass a lower layer's failure on unchanged.
  RezavovivError(db_core::Error error) : value_(Database{std::move(error)}) {}           // NOLINT
  RezavovivError(storage::IoError error) : value_(Io{std::move(error)}) {}               // NOLINT
  RezavovivError(json::Error error) : value_(InvalidNetworkResponse{std::move(error)}) {}  // NOLINT
  template <class V>
    requires std::is_constructible_v<Variant, V>
  RezavovivError(V variant) : value_(std::move(variant)) {}  // NOLINT: each variant is an error as it stands

  const Variant& value() const { return value_; }
  std::string to_string() const;
  // The variant's name and payload: "CloseHookRegistration(7)", "OutboundPayloadTooLarge { chunks: 3, ... }".
  std::string debug_string() const;
  // The wrapped error's text for Database, Io and InvalidNetworkResponse; none for the others.
  std::optional<std::string> cause() const;

 private:
  Variant value_;
};

enum class RezavovivErrorKind { transient = 0, auth = 1, fatal = 2 };

constexpr auto json_schema(json::tag<RezavovivErrorKind>) {
  return json::string_enum<RezavovivErrorKind>({{"transient", RezavovivErrorKind::transient},
                                                {"auth", RezavovivErrorKind::auth},
                                                {"fatal", RezavovivErrorKind::fatal}});
}

RezavovivErrorKind rezavoviv_error_kind(const RezavovivError& error);

// True when a failure's message marks it as passing: a trailing {"errors": [...]} whose entries are all
// 409 already_exists / apply_batch_superseded or 404 not_found, or (without such a list) one of the
// phrases of a lost connection, a busy database or a rate limit.
bool message_says_transient(std::string_view message);

}  // namespace rezavoviv
