#pragma once
// The witness settings the front end passes with the sync configuration (checked by
// `witness_endpoint_validate`, witness/client.hpp).
#include <string>

namespace db_sync {

struct RezavovivE2eeWitness {
  std::string endpoint;
  std::string access_token;
};

}  // namespace db_sync
