// A ticket page of 500 tickets as the cloud API sends it: read into the page record (as read_path and
// linear_list_tickets do on every answer), and read then written back as the command's JSON answer.
#include <benchmark/benchmark.h>

#include <string>

#include <api-client/records.hpp>
#include <json/read.hpp>
#include <json/write.hpp>

namespace {

std::string ticket_page(int count) {
  std::string text = R"({"items":[)";
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    const std::string n = std::to_string(i);
    text += R"({"provider":"github","kind":")" + std::string(i % 5 ? "issue" : "pull_request") + R"(","id":"I_kwDO)" + n +
            R"(","number":)" + n + R"(,"collection":{"id":"R_1","name":"acme/site","key":"acme/site","url":"https://github.com/acme/site"},)"
            R"("title":"Fix the login redirect when the session expires )" + n +
            R"(","state":"open","state_detail":"open","priority":null,)"
            R"("author":{"id":"U_1","name":"ann","email":null,"avatar_url":"https://avatars.example/u/1"},)"
            R"("assignees":[{"id":"U_2","name":"bob","email":"bob@example.com","avatar_url":null}],)"
            R"("labels":[{"id":"L_1","name":"bug","color":"d73a4a"},{"id":"L_2","name":"auth","color":null}],)"
            R"("url":"https://github.com/acme/site/issues/)" + n +
            R"(","created_at":"2024-02-20T10:00:00Z","updated_at":"2024-02-21T09:30:00Z","closed_at":null,)" +
            (i % 5 ? std::string(R"("pull_request":null,)")
                   : std::string(R"("pull_request":{"is_draft":false,"is_merged":false,"source_branch":"fix/)" + n +
                                 R"(","target_branch":"main","merged_at":null,"merged_by":null},)")) +
            R"("raw":"{\"id\":)" + n + R"(,\"node_id\":\"I_kwDO\",\"body\":\"Steps: open the app, wait an hour, reload.\"}"})";
  }
  return text + R"(],"next_cursor":"Y3Vyc29yOjUwMA=="})";
}

const std::string& page() {
  static const std::string text = ticket_page(500);
  return text;
}

void ReadTicketPage(benchmark::State& state) {
  for (auto _ : state) {
    auto read = json::from_text<api_client::TicketPage>(page());
    if (!read) state.SkipWithError(read.error().to_string().c_str());
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(ReadTicketPage)->Unit(benchmark::kMillisecond);

void ReadAndWriteTicketPage(benchmark::State& state) {
  for (auto _ : state) {
    auto read = json::from_text<api_client::TicketPage>(page());
    if (!read) state.SkipWithError(read.error().to_string().c_str());
    auto text = json::to_text(*read);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(ReadAndWriteTicketPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
