// The sign-in store: set_item as the front end's sign-in client calls it (the whole map sealed, written
// with fsync and rename, read back and compared, the legacy places looked at), on a tmpfs and on the
// disk under /tmp; and get_account_info's read of a 4 KiB stored session. The key comes from a secure
// store in memory, so the figures leave out the Secret Service's round trips.
#include <auth-plugin/plugin.hpp>
#include <store2-plugin/plugin.hpp>

#include <plugin_test_app.hpp>
#include <test-support/tmpfs.hpp>

#include <benchmark/benchmark.h>

namespace {

using namespace auth_plugin;

std::string session_text(std::size_t size) {
  std::string text = R"({"access_token":")" + std::string(900, 'a') + R"(","refresh_token":"r","token_type":"bearer",)" +
                     R"("expires_in":3600,"expires_at":1700000000,"user":{"id":"user-1","email":"ada@example.com",)" +
                     R"("user_metadata":{"full_name":"Ada L","avatar_url":"https://a.example/p.png"},)" +
                     R"("app_metadata":{"provider":"email","providers":["email"]},"identities":[)";
  for (int i = 0; text.size() + 200 < size; ++i)
    text += (i ? "," : "") + std::string(R"({"id":"i)") + std::to_string(i) + R"(","provider":"email","email":"ada@example.com"})";
  text += "]}}";
  return text;
}

struct Home {
  std::optional<test_support::Tmpfs> tmpfs;
  std::optional<test_support::TempDir> disk;
  test_support::ScopedEnv env;
  explicit Home(bool on_tmpfs) {
    std::filesystem::path root;
    if (on_tmpfs) {
      auto mounted = test_support::Tmpfs::mount(64 << 20);
      if (!mounted) throw std::runtime_error(mounted.error());
      tmpfs.emplace(std::move(*mounted));
      root = tmpfs->path();
    } else {
      disk.emplace();
      root = disk->path();
    }
    env.set("HOME", root.string()).set("XDG_DATA_HOME", (root / "data").string())
        .set("XDG_CONFIG_HOME", (root / "config").string()).set("XDG_CACHE_HOME", (root / "cache").string());
  }
};

struct App {
  store2_plugin::CredentialBackendSlot slot{[] {
    return std::expected<std::shared_ptr<store2_plugin::CredentialBackend>, store2_plugin::CredentialError>(
        std::make_shared<store2_plugin::MemoryCredentialBackend>());
  }};
  plugin_testing::PluginTestApp app{{auth_plugin_init({.key_slot = &slot}), store2_plugin::store2_plugin_init()}};
};

void BM_SetItem(benchmark::State& state) {
  Home home(state.range(0) == 0);
  App app;
  const auto session = session_text(4096);
  (void)set_auth_item(app.app.handle(), "sb-auth-code-verifier", "v");
  for (auto _ : state) {
    auto saved = set_auth_item(app.app.handle(), "sb-auth-auth-token", session);
    if (!saved) state.SkipWithError(saved.error().text.c_str());
  }
  state.SetLabel(state.range(0) == 0 ? "tmpfs" : "disk");
}
BENCHMARK(BM_SetItem)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_GetAccountInfo(benchmark::State& state) {
  Home home(false);
  App app;
  (void)set_auth_item(app.app.handle(), "sb-auth-auth-token", session_text(4096));
  for (auto _ : state) benchmark::DoNotOptimize(load_account_info(app.app.handle()));
}
BENCHMARK(BM_GetAccountInfo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
