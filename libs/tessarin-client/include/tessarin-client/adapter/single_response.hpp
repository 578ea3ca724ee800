#pragma once
// A provider answer parsed into the one-response list the live session takes, the response moved in: a
// braced list would copy it (its words and texts) out of its initializer_list.
#include <utility>
#include <vector>

#include <tessarin-interface/stream.hpp>

namespace tessarin_client {

inline std::vector<tessarin_interface::StreamResponse> single_response(tessarin_interface::StreamResponse response) {
  std::vector<tessarin_interface::StreamResponse> responses;
  responses.push_back(std::move(response));
  return responses;
}

}  // namespace tessarin_client
