// Parsing and decoding a 2 KiB sign-in callback link (two long tokens with escapes, a state).
#include <deeplink2-plugin/links.hpp>

#include <benchmark/benchmark.h>

namespace {

std::string sign_in_link() {
  std::string token;
  while (token.size() < 960) token += "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIx%2B%2Fx";
  std::string link = "corvane://auth/callback?access_token=" + token + "&refresh_token=" + token + "&state=";
  while (link.size() < 2048) link += "a";
  return link;
}

void BM_ParseSignInCallback(benchmark::State& state) {
  const std::string link = sign_in_link();
  if (!deeplink2_plugin::parse_deep_link(link)) state.SkipWithError("the sign-in link did not parse");
  for (auto _ : state) {
    auto parsed = deeplink2_plugin::parse_deep_link(link);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * link.size()));
}
BENCHMARK(BM_ParseSignInCallback);

// The query alone, without reading the URL.
void BM_DecodeSignInQuery(benchmark::State& state) {
  const std::string link = sign_in_link();
  const std::string query = link.substr(link.find('?') + 1);
  if (!deeplink2_plugin::decode_auth_callback_query(query)) state.SkipWithError("the sign-in query did not decode");
  for (auto _ : state) {
    auto decoded = deeplink2_plugin::decode_auth_callback_query(query);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * query.size()));
}
BENCHMARK(BM_DecodeSignInQuery);

}  // namespace
BENCHMARK_MAIN();
