// libFuzzer entry: arbitrary bytes as the body of each of the cloud API's replies. The first byte picks
// the reader: 0 connections, 1 collection page, 2 ticket page, 3 Google events, 4 Google calendars,
// 5 Graph events, 6 Graph calendars. Besides crashes, leaks and undefined behaviour it checks that a
// reply that reads is written in a form that reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <json/read.hpp>
#include <json/write.hpp>

#include "api-client/google.hpp"
#include "api-client/outlook.hpp"
#include "api-client/records.hpp"

namespace {

template <class T>
void read_and_write_back(std::string_view body) {
  auto read = json::from_text<T>(body);
  if (!read) return;
  const auto written = json::to_text(*read);
  auto again = json::from_text<T>(written);
  if (!again || !(*again == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace api_client;
  switch (data[0] % 7) {
    case 0: read_and_write_back<ListConnectionsResponse>(body); break;
    case 1: read_and_write_back<CollectionPage>(body); break;
    case 2: read_and_write_back<TicketPage>(body); break;
    case 3: read_and_write_back<google::ListEventsResponse>(body); break;
    case 4: read_and_write_back<google::ListCalendarsResponse>(body); break;
    case 5: read_and_write_back<outlook::ListEventsResponse>(body); break;
    case 6: read_and_write_back<outlook::ListCalendarsResponse>(body); break;
  }
  return 0;
}
