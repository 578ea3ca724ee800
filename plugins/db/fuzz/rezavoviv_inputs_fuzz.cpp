// Arbitrary bytes through the readers of the records the sync configuration commands take from the
// front end. The first byte picks the record (0: witness settings, 1: workspace projection, 2: the
// configuration answer, 3: configure_rezavoviv's runtime configuration, whose accepted texts must also
// be written back as a text that reads to the same configuration). Besides crashes, leaks and undefined behaviour it checks that whatever a
// reader accepts is written back as a text that reads to the same record and is written the same
// again, and that the projection check of an accepted projection neither fails for another reason nor
// accepts one without exactly one personal workspace. An accepted witness is also checked against the
// workspace its endpoint names last: refused only with the witness settings' two texts, and accepted
// over plain http only when the text's authority is 127.0.0.1 or [::1] (with a port at most). The test
// binary replays fuzz/corpus/.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <json/read.hpp>
#include <json/write.hpp>

#include "db-plugin/rezavoviv_input_records.hpp"
#include "db-plugin/rezavoviv_records.hpp"
#include "db-sync/witness/client.hpp"

namespace {

using namespace db_plugin;

template <class T, class Same>
void round_trip(std::string_view input, Same same) {
  auto read = json::from_text<T>(input);
  if (!read) return;
  const auto text = json::to_text(*read);
  auto again = json::from_text<T>(text);
  if (!again || !same(*again, *read) || json::to_text(*again) != text) std::abort();
}

void check_projection(std::string_view input) {
  auto projection = json::from_text<RezavovivWorkspaceProjection>(input);
  if (!projection) return;
  round_trip<RezavovivWorkspaceProjection>(input, [](const auto& a, const auto& b) { return a == b; });
  auto valid = db_app::validate_workspace_projection(*projection);
  if (!valid) {
    using Kind = db_app::RezavovivStateError::Kind;
    const auto kind = valid.error().kind();
    if (kind != Kind::invalid_projection && kind != Kind::invalid_workspace_id) std::abort();
    return;
  }
  int personal = 0;
  for (const auto& entry : projection->workspaces) personal += entry.kind == "personal" ? 1 : 0;
  if (personal != 1) std::abort();
}

bool starts_with_lower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The authority of "http://<authority>/..." as written, without its port.
std::string_view written_host(std::string_view endpoint) {
  auto rest = endpoint.substr(std::string_view("http://").size());
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.starts_with("[")) return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

void check_witness(std::string_view input) {
  auto witness = json::from_text<RezavovivE2eeWitness>(input);
  if (!witness) return;
  round_trip<RezavovivE2eeWitness>(input, [](const auto& a, const auto& b) {
    return a.endpoint == b.endpoint && a.access_token == b.access_token;
  });
  const std::string_view endpoint = witness->endpoint;
  const auto workspace = endpoint.substr(endpoint.find_last_of('/') + 1);
  auto client = db_sync::witness_endpoint_validate(*witness, workspace);
  if (!client) {
    const auto& text = client.error().message;
    if (text != "E2EE witness endpoint is invalid" && text != "E2EE witness configuration is invalid") std::abort();
    return;
  }
  if (witness->access_token.empty()) std::abort();
  if (starts_with_lower(endpoint, "https://")) return;
  if (!starts_with_lower(endpoint, "http://")) std::abort();
  const auto host = written_host(endpoint);
  if (host != "127.0.0.1" && host != "[::1]") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      check_witness(input);
      break;
    case 1:
      check_projection(input);
      break;
    case 2:
      round_trip<RezavovivTokenConfigurationResult>(input, [](auto a, auto b) { return a == b; });
      break;
    default:
      if (auto config = read_rezavoviv_runtime_config(input)) {
        auto again = read_rezavoviv_runtime_config(json::to_text(*config));
        if (!again || !(*again == *config)) std::abort();
      }
      break;
  }
  return 0;
}
