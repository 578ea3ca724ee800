#include "ticket-interface/collection.hpp"

#include <json/read.hpp>

namespace ticket_interface {

std::expected<CollectionRef, std::string> read_collection_ref(std::string_view text) {
  auto ref = json::from_text<CollectionRef>(text, {.wording = json::Wording::legacy});
  if (!ref) return std::unexpected(ref.error().to_string());
  return std::move(*ref);
}

}  // namespace ticket_interface
