#pragma once
// The results of one send to and one receive from the sync service, as the sync operations report
// them and the cloud-sync status shows them (`last_sync.send`, `last_sync.receive`). The records, their
// readers and their written form belong to the sync extension's layer (libs/rezavoviv).
#include "rezavoviv/network_results.hpp"

namespace db_app {

using rezavoviv::NetworkReceiveResult;
using rezavoviv::NetworkResult;
using rezavoviv::NetworkSendResult;

}  // namespace db_app
