#include "rezavoviv/result_judgement.hpp"

#include <algorithm>
#include <vector>

namespace rezavoviv {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::string> joined(const std::vector<std::string>& pieces) {
  if (pieces.empty()) return std::nullopt;
  std::string text = pieces.front();
  for (std::size_t i = 1; i < pieces.size(); ++i) text += "; " + pieces[i];
  return text;
}

}  // namespace

bool send_status_is(const NetworkSendResult& send, std::string_view word) {
  return std::ranges::equal(send.status, word, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

std::optional<std::string> rezavoviv_receive_error_text(const NetworkReceiveResult& receive) {
  std::vector<std::string> pieces;
  if (receive.error) pieces.push_back("receive error: " + *receive.error);
  if (receive.last_failure) pieces.push_back("receive failure: " + receive.last_failure->dump());
  return joined(pieces);
}

std::optional<std::string> rezavoviv_send_error_text(const NetworkResult& result) {
  std::vector<std::string> pieces;
  if (result.send) {
    if (!send_status_is(*result.send, "synced") && !send_status_is(*result.send, "syncing"))
      pieces.push_back("send status: " + result.send->status);
    if (result.send->last_failure) pieces.push_back("send failure: " + result.send->last_failure->dump());
  }
  if (result.receive) {
    if (auto receive = rezavoviv_receive_error_text(*result.receive)) pieces.push_back(std::move(*receive));
  }
  return joined(pieces);
}

}  // namespace rezavoviv
