#include "rezavoviv/error.hpp"

#include <fmt/format.h>

namespace rezavoviv {
namespace {

constexpr std::string_view kSupportedTargets =
    "macos/{aarch64,x86_64}, ios (via bundled RezavOviv.xcframework), android/{arm64-v8a,armeabi-v7a,x86_64}, "
    "linux/{gnu,musl}/{aarch64,x86_64}, windows/x86_64";

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string RezavovivError::to_string() const {
  return std::visit(
      Overloaded{
          [](const Database& e) { return "db_core error: " + e.error.to_string(); },
          [](const Io& e) { return "io error: " + e.error.to_string(); },
          [](const InvalidNetworkResponse& e) { return "invalid rezavoviv network response: " + e.error.to_string(); },
          [](const MissingCacheDir&) {
            return std::string("no cache directory is available for the bundled rezavoviv extension");
          },
          [](const CloseHookRegistration& e) {
            return fmt::format("failed to register the rezavoviv close hook: sqlite error {}", e.code);
          },
          [](const TransactionObserverRegistration& e) {
            return fmt::format("failed to register the rezavoviv transaction observer: sqlite error {}", e.code);
          },
          [](const ExtensionInitialization& e) { return "failed to initialize the rezavoviv extension: " + e.text; },
          [](const WalRequired&) {
            return std::string("RezavOviv requires WAL journal mode for commit-safe change notifications");
          },
          [](const InvalidPendingPayloadLimits&) {
            return std::string("rezavoviv pending payload limits must be greater than zero");
          },
          [](const OutboundPayloadTooLarge& e) {
            return fmt::format(
                "rezavoviv outbound payload exceeds the safe send limit: observed {} chunks, {} rows, and {} bytes "
                "(limits: {} chunks, {} rows, and {} bytes)",
                e.chunks, e.rows, e.bytes, e.max_chunks, e.max_rows, e.max_bytes);
          },
          [](const UnsupportedBundledRezavoviv&) {
            return fmt::format(
                "the bundled rezavoviv extension is not available for this target; supported targets: {}",
                kSupportedTargets);
          },
      },
      value_);
}

std::string RezavovivError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const Database& e) { return fmt::format("Database({})", json::quoted_text(e.error.to_string())); },
          [](const Io& e) { return fmt::format("Io({})", json::quoted_text(e.error.to_string())); },
          [](const InvalidNetworkResponse& e) {
            return fmt::format("InvalidNetworkResponse({})", json::quoted_text(e.error.to_string()));
          },
          [](const MissingCacheDir&) { return std::string("MissingCacheDir"); },
          [](const CloseHookRegistration& e) { return fmt::format("CloseHookRegistration({})", e.code); },
          [](const TransactionObserverRegistration& e) {
            return fmt::format("TransactionObserverRegistration({})", e.code);
          },
          [](const ExtensionInitialization& e) {
            return fmt::format("ExtensionInitialization({})", json::quoted_text(e.text));
          },
          [](const WalRequired&) { return std::string("WalRequired"); },
          [](const InvalidPendingPayloadLimits&) { return std::string("InvalidPendingPayloadLimits"); },
          [](const OutboundPayloadTooLarge& e) {
            return fmt::format(
                "OutboundPayloadTooLarge {{ chunks: {}, rows: {}, bytes: {}, max_chunks: {}, max_rows: {}, "
                "max_bytes: {} }}",
                e.chunks, e.rows, e.bytes, e.max_chunks, e.max_rows, e.max_bytes);
          },
          [](const UnsupportedBundledRezavoviv&) { return std::string("UnsupportedBundledRezavoviv"); },
      },
      value_);
}

std::optional<std::string> RezavovivError::cause() const {
  if (const auto* e = std::get_if<Database>(&value_)) return e->error.to_string();
  if (const auto* e = std::get_if<Io>(&value_)) return e->error.to_string();
  if (const auto* e = std::get_if<InvalidNetworkResponse>(&value_)) return e->error.to_string();
  return std::nullopt;
}

}  // namespace rezavoviv
