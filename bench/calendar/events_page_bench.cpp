// A Google events page of 2,500 events as the cloud API passes it through: read into the records, the
// events mapped to CalendarEvents and their list written as the command's JSON answer, next to
// nlohmann::json::parse of the same text alone.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include <api-client/google.hpp>
#include <calendar/event_mapping.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

namespace {

std::string events_page(int count) {
  std::string text = R"({"kind":"calendar#events","summary":"ann@example.com","timeZone":"Europe/Berlin","items":[)";
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    const std::string n = std::to_string(i);
    text += R"({"kind":"calendar#event","etag":"\")" + n + R"(\"","id":"ev)" + n +
            R"(","status":"confirmed","htmlLink":"https://calendar.example.com/event?eid=)" + n +
            R"(","created":"2024-02-20T10:00:00.000Z","updated":"2024-02-21T09:30:00.500Z","summary":"Weekly sync )" + n +
            R"(","description":"Agenda: numbers, hiring, plans. Join https://zoom.us/j/86)" + n +
            R"(?pwd=abc","location":"Room 4","creator":{"email":"ann@example.com","self":true},)"
            R"("organizer":{"email":"bob@example.com","displayName":"Bob"},)"
            R"("start":{"dateTime":"2024-03-04T10:00:00+01:00","timeZone":"Europe/Berlin"},)"
            R"("end":{"dateTime":"2024-03-04T10:30:00+01:00","timeZone":"Europe/Berlin"},)"
            R"("recurringEventId":"ev0","iCalUID":"ev)" + n + R"(@google.com","sequence":2,)"
            R"("attendees":[{"email":"ann@example.com","self":true,"responseStatus":"accepted"},)"
            R"({"email":"bob@example.com","organizer":true,"responseStatus":"accepted"},)"
            R"({"email":"cy@example.com","responseStatus":"needsAction","optional":true}],)"
            R"("reminders":{"useDefault":true},"eventType":"default"})";
  }
  return text + R"(],"nextPageToken":""})";
}

const std::string& page() {
  static const std::string text = events_page(2500);
  return text;
}

void ReadMapWrite(benchmark::State& state) {
  for (auto _ : state) {
    auto read = json::from_text<api_client::google::ListEventsResponse>(page());
    if (!read) state.SkipWithError(read.error().to_string().c_str());
    auto events = calendar::map_google_events(std::move(read->items), "primary");
    auto text = json::to_text(events);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(ReadMapWrite)->Unit(benchmark::kMillisecond);

void NlohmannParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto value = nlohmann::json::parse(page());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(NlohmannParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
