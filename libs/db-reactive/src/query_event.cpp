#include "db-reactive/query_event.hpp"

namespace db_reactive {
namespace {

bool is_integer(const nlohmann::json& value) { return value.is_number_integer(); }

bool same_integer(const nlohmann::json& a, const nlohmann::json& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned == b_unsigned) return a == b;
  // One signed, one unsigned: equal only when the signed one is not negative.
  const auto& s = a_unsigned ? b : a;
  const auto& u = a_unsigned ? a : b;
  const auto signed_value = s.get<std::int64_t>();
  return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
}

bool same_rows(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!strictly_equal(a[i], b[i])) return false;
  return true;
}

}  // namespace

bool strictly_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && same_integer(a, b);
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!strictly_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !strictly_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

bool same_event(const QueryEvent& a, const QueryEvent& b) {
  if (a.value.index() != b.value.index()) return false;
  if (const auto* result = std::get_if<QueryEvent::Result>(&a.value))
    return same_rows(result->rows, std::get<QueryEvent::Result>(b.value).rows);
  return std::get<QueryEvent::Error>(a.value).message == std::get<QueryEvent::Error>(b.value).message;
}

}  // namespace db_reactive
