#pragma once
// A ticket collection of a ticket provider (a GitHub repository, a Linear team) as the cloud API's
// ticket listings name it: the `items` of a collection page, the `collection` of a ticket summary.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <json/schema.hpp>

namespace ticket_interface {

struct CollectionRef {
  std::string id;                  // the provider's id
  std::string name;                // GitHub: "owner/repo"; Linear: the team's name
  std::optional<std::string> key;  // GitHub: "owner/repo"; Linear: the team key ("ENG")
  std::optional<std::string> url;

  bool operator==(const CollectionRef&) const = default;
};

// Members the service adds later are skipped; a member given twice is refused.
constexpr auto json_schema(json::tag<CollectionRef>) {
  return json::record<CollectionRef>("CollectionRef", json::field("id", &CollectionRef::id),
                                     json::field("name", &CollectionRef::name), json::field("key", &CollectionRef::key),
                                     json::field("url", &CollectionRef::url));
}

// Reads the whole text as one reference; the error is the reason with " at line <L> column <C>".
std::expected<CollectionRef, std::string> read_collection_ref(std::string_view text);

}  // namespace ticket_interface
