#include "replies.hpp"

#include <limits>
#include <set>
#include <stdexcept>

namespace rezavoviv_ext {
namespace {

using nlohmann::json;

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The members of one object of a reply, each read at most once.
class Members {
 public:
  Members(const json& value, std::string_view what) : value_(value), what_(what) {
    if (!value.is_object()) throw Refused(std::string(what) + " is not an object");
  }

  const json* optional(const char* key) const {
    const auto found = value_.find(key);
    return found == value_.end() ? nullptr : &*found;
  }
  const json& required(const char* key) const {
    const auto* found = optional(key);
    if (found == nullptr) throw Refused(what_ + " lacks \"" + key + "\"");
    return *found;
  }
  std::int64_t integer(const char* key) const { return as_integer(required(key), key); }
  bool boolean(const char* key) const {
    const auto& v = required(key);
    if (!v.is_boolean()) throw Refused(what_ + " \"" + key + "\" is not a boolean");
    return v.get<bool>();
  }
  std::string text(const char* key) const {
    const auto& v = required(key);
    if (!v.is_string()) throw Refused(what_ + " \"" + key + "\" is not a string");
    return v.get<std::string>();
  }

  std::int64_t as_integer(const json& v, const char* key) const {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    throw Refused(what_ + " \"" + key + "\" is not a 64-bit integer");
  }

 private:
  const json& value_;
  std::string what_;
};

bool is_scalar(const json& v) { return v.is_null() || v.is_string() || v.is_number() || v.is_boolean(); }

WireChange read_change(const json& value, bool received) {
  Members m(value, "a change");
  WireChange change;
  change.table = m.text("table");
  change.pk = m.text("pk");
  change.db_version = m.integer("dbVersion");
  change.seq = m.integer("seq");
  change.deleted = m.boolean("deleted");
  const auto& row = m.required("row");
  if (change.deleted) {
    if (!row.is_null()) throw Refused("a deleted change carries a row");
  } else {
    if (!row.is_object()) throw Refused("a change's row is not an object");
    for (const auto& [column, cell] : row.items())
      if (!is_scalar(cell)) throw Refused("a change's row holds a value that is not a scalar");
    change.row = row;
  }
  if (received) {
    change.server_version = m.integer("serverVersion");
    change.site_id = m.text("siteId");
    if (change.site_id.size() != 32 || !from_hex(change.site_id)) throw Refused("a change's siteId is not 16 bytes of hex");
  }
  if (change.table.empty()) throw Refused("a change names no table");
  return change;
}

template <class Read>
auto guarded(Read read) -> std::expected<decltype(read()), std::string> {
  try {
    return read();
  } catch (const Refused& refused) {
    return std::unexpected(std::string(refused.what()));
  }
}

}  // namespace

std::expected<json, std::string> parse_strict(std::string_view text) {
  if (text.size() > kMaxReplyBytes) return std::unexpected("the reply exceeds 32 MiB");
  std::vector<std::set<std::string>> keys;
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (depth >= kMaxReplyDepth) throw Refused("the reply nests deeper than 64 levels");
        if (event == json::parse_event_t::object_start) keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.back().insert(parsed.get<std::string>()).second)
          throw Refused("the reply repeats the key \"" + parsed.get<std::string>() + "\"");
        break;
      default:
        break;
    }
    return true;
  };
  try {
    return json::parse(text.begin(), text.end(), check);
  } catch (const Refused& refused) {
    return std::unexpected(std::string(refused.what()));
  } catch (const json::exception&) {
    return std::unexpected("the reply is not valid JSON");
  }
}

std::expected<SendReply, std::string> read_send_reply(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::unexpected(value.error());
  return guarded([&] {
    Members m(*value, "the send reply");
    return SendReply{m.integer("confirmedVersion"), m.integer("serverVersion")};
  });
}

std::expected<ChangesPage, std::string> read_changes_page(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::unexpected(value.error());
  return guarded([&] {
    Members m(*value, "the changes page");
    ChangesPage page;
    const auto& changes = m.required("changes");
    if (!changes.is_array()) throw Refused("the changes page's \"changes\" is not an array");
    if (changes.size() > kMaxPageChanges) throw Refused("the changes page holds more than 4096 changes");
    page.changes.reserve(changes.size());
    for (const auto& change : changes) page.changes.push_back(read_change(change, true));
    page.server_version = m.integer("serverVersion");
    page.complete = m.boolean("complete");
    return page;
  });
}

std::expected<StatusReply, std::string> read_status_reply(std::string_view text) {
  auto value = parse_strict(text);
  if (!value) return std::unexpected(value.error());
  return guarded([&] {
    Members m(*value, "the status reply");
    StatusReply status;
    status.last_confirmed_version = m.integer("lastConfirmedVersion");
    status.gaps = m.required("gaps");
    if (!status.gaps.is_array()) throw Refused("the status reply's \"gaps\" is not an array");
    if (const auto* failures = m.optional("failures")) {
      if (!failures->is_object() && !failures->is_null())
        throw Refused("the status reply's \"failures\" is neither an object nor null");
      status.failures = *failures;
    }
    return status;
  });
}

std::expected<std::vector<json>, std::string> read_pk(std::string_view pk, std::size_t count) {
  auto value = parse_strict(pk);
  if (!value) return std::unexpected("a change's pk: " + value.error());
  if (!value->is_array() || value->size() != count)
    return std::unexpected("a change's pk is not an array of " + std::to_string(count) + " values");
  std::vector<json> values;
  for (const auto& v : *value) {
    if (!is_scalar(v) || v.is_null() || v.is_boolean()) return std::unexpected("a change's pk holds an invalid value");
    values.push_back(v);
  }
  return values;
}

json change_to_json(const WireChange& change) {
  return json{{"table", change.table}, {"pk", change.pk},           {"dbVersion", change.db_version},
              {"seq", change.seq},     {"deleted", change.deleted}, {"row", change.row ? *change.row : json()}};
}

std::optional<std::string> error_list_of(std::string_view body) {
  auto value = parse_strict(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto errors = value->find("errors");
  if (errors == value->end() || !errors->is_array() || errors->empty()) return std::nullopt;
  json list = json::array();
  for (const auto& entry : *errors) {
    if (list.size() == 16) break;
    if (!entry.is_object()) continue;
    json kept = json::object();
    for (const char* key : {"status", "code"}) {
      const auto found = entry.find(key);
      if (found != entry.end() && found->is_string() && found->get_ref<const std::string&>().size() <= 64)
        kept[key] = *found;
    }
    list.push_back(std::move(kept));
  }
  return json{{"errors", std::move(list)}}.dump();
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

}  // namespace rezavoviv_ext
