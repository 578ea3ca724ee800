#pragma once
// The page size and the cancellable BEGIN IMMEDIATE frame shared by the binding, the claim and the
// projection apply (their statements go through sql.hpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "db-app/e2ee/cooperative.hpp"
#include "db-app/rezavoviv/state_error.hpp"
#include "db-core/sqlite.hpp"

namespace db_app::detail {

// Every keyset loop binds this to its LIMIT.
inline constexpr std::int64_t kPageSize = 128;

// A version-4 UUID from the operating system's random source.
RezavovivResult<std::string> new_random_uuid();

// BEGIN IMMEDIATE, the body, then: the body's cancellation error (`cancelled`), or a set signal after
// a successful body, rolls back (awaited: a failing rollback's error is returned instead) and reports
// the cancellation; any other failure is returned with the transaction rolled back; otherwise COMMIT.
template <class Body>
std::invoke_result_t<Body&> in_cancellable_transaction(db_core::Connection& conn, const CancelSignal& cancel,
                                                       RezavovivStateError::Kind cancelled, Body&& body) {
  if (auto begun = conn.begin("BEGIN IMMEDIATE"); !begun) return rezavoviv_fail(begun.error());
  auto result = body();
  const bool cancel_now = result ? cancel.is_cancelled() : result.error().kind() == cancelled;
  if (cancel_now) {
    if (auto rolled = conn.rollback(); !rolled) return rezavoviv_fail(rolled.error());
    return rezavoviv_fail(cancelled);
  }
  if (!result) {
    (void)conn.rollback();
    return result;
  }
  if (auto committed = conn.commit(); !committed) {
    (void)conn.rollback();
    return rezavoviv_fail(committed.error());
  }
  return result;
}

}  // namespace db_app::detail
