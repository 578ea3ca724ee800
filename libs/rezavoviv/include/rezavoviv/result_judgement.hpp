#pragma once
// What the cloud-sync runtime reads out of a send or receive result: its failure text. (Whether it
// shows the replica in sync is the state record's rezavoviv_cycle_in_sync.) A send status is compared
// only with "synced" and "syncing", ASCII letter case ignored; a present `lastFailure` of any JSON value
// counts as a failure.
#include <optional>
#include <string>

#include "rezavoviv/network_results.hpp"

namespace rezavoviv {

// "receive error: <error>" and "receive failure: <compact JSON>", joined with "; "; none without either.
std::optional<std::string> rezavoviv_receive_error_text(const NetworkReceiveResult& receive);

// "send status: <status>" (neither synced nor syncing), "send failure: <compact JSON>", then the receive
// part's text, joined with "; "; none when the result holds no failure.
std::optional<std::string> rezavoviv_send_error_text(const NetworkResult& result);

// Whether the status word equals `word`, ASCII letter case ignored.
bool send_status_is(const NetworkSendResult& send, std::string_view word);

}  // namespace rezavoviv
