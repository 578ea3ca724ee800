#include "sync-relay/relay.hpp"
#include "sync-relay/server.hpp"
#include "sync-relay/store.hpp"

#include <async/runtime.hpp>
#include <async/testing.hpp>
#include <test-support/temp_dir.hpp>
#include <test-support/test_certificate.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace sync_relay {
namespace {

struct Fixture {
  test_support::TempDir dir;
  std::unique_ptr<Store> store = Store::open(dir.path() / "data").value();
  std::unique_ptr<Relay> relay = std::make_unique<Relay>(*store);
  NewAccount account = store->add_account(std::nullopt, "laptop").value();
  NewAccount other = store->add_account(std::nullopt, "other").value();

  Fixture() { relay->set_base_url("http://127.0.0.1:8787"); }

  std::string base() const { return "/witness/" + account.id; }

  Reply call(Method method, std::string target, std::string body = {}, std::optional<std::string> token = {}) {
    Request request{method, std::move(target), "Bearer " + token.value_or(account.token), std::move(body)};
    return async::testing::run_paused(relay->handle(std::move(request)));
  }
  Reply get(std::string target) { return call(Method::get, std::move(target)); }
  Reply publish(std::string body) { return call(Method::post, base(), std::move(body)); }

  void reopen() {
    relay.reset();
    store.reset();
    store = Store::open(dir.path() / "data").value();
    relay = std::make_unique<Relay>(*store);
  }
};

std::string event_json(int n) {
  const auto s = std::to_string(n);
  return R"({"recordId":"r)" + s + R"(","payloadHash":"h)" + s + R"(","payload":"p)" + s + R"("})";
}

std::string publish_body(bool initialize, std::vector<int> events) {
  std::string body = std::string(R"({"initialize":)") + (initialize ? "true" : "false") + R"(,"events":[)";
  for (std::size_t i = 0; i < events.size(); ++i) body += (i ? "," : "") + event_json(events[i]);
  return body + "]}";
}

std::string read_event(int sequence, int n) {
  const auto s = std::to_string(n);
  return R"({"sequence":)" + std::to_string(sequence) + R"(,"recordId":"r)" + s + R"(","payloadHash":"h)" + s +
         R"(","payload":"p)" + s + R"("})";
}

// The initialization mark the first publish answered, for the exact replies below.
std::string mark_of(const Reply& reply) { return reply.body.substr(18, 24); }

TEST(SyncRelayWitness, PublishRulesAnswerExactly) {
  Fixture f;
  auto refused = f.publish(publish_body(false, {1}));
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(f.get(f.base() + "?afterSequence=0").body,
            R"({"initialized":false,"headSequence":0,"throughSequence":0,"nextAfterSequence":0,"events":[]})");

  auto first = f.publish(publish_body(true, {1, 2}));
  ASSERT_EQ(first.status, 200u) << first.body;
  const auto mark = mark_of(first);
  EXPECT_EQ(first.body, R"({"initializedAt":")" + mark + R"(","headSequence":2})");
  EXPECT_TRUE(mark.ends_with("Z") && mark[10] == 'T' && mark[19] == '.') << mark;

  struct Case {
    const char* name;
    std::string body;
    std::uint64_t head;
  } cases[] = {
      {"initialize again keeps the first mark and appends", publish_body(true, {3}), 3},
      {"a repeated event is not appended again", publish_body(false, {2, 3, 4}), 4},
      {"the same event twice in one publish counts once", publish_body(false, {5, 5}), 5},
      {"no events", publish_body(false, {}), 5},
  };
  for (const auto& c : cases) {
    auto reply = f.publish(c.body);
    EXPECT_EQ(reply.status, 200u) << c.name;
    EXPECT_EQ(reply.body, R"({"initializedAt":")" + mark + R"(","headSequence":)" + std::to_string(c.head) + "}")
        << c.name;
  }
  EXPECT_EQ(f.get(f.base() + "?afterSequence=0").body,
            R"({"initialized":true,"initializedAt":")" + mark +
                R"(","headSequence":5,"throughSequence":5,"nextAfterSequence":5,"events":[)" + read_event(1, 1) +
                "," + read_event(2, 2) + "," + read_event(3, 3) + "," + read_event(4, 4) + "," + read_event(5, 5) +
                "]}");
}

TEST(SyncRelayWitness, ReadsAnswerTheRequestedRangeAndSurviveARestart) {
  Fixture f;
  const auto mark = mark_of(f.publish(publish_body(true, {1, 2, 3})));
  const auto page = [&](std::uint64_t through, std::uint64_t next, std::string events) {
    return R"({"initialized":true,"initializedAt":")" + mark + R"(","headSequence":3,"throughSequence":)" +
           std::to_string(through) + R"(,"nextAfterSequence":)" + std::to_string(next) + R"(,"events":[)" + events +
           "]}";
  };
  struct Case {
    std::string query;
    unsigned status;
    std::string body;
  } cases[] = {
      {"afterSequence=0", 200, page(3, 3, read_event(1, 1) + "," + read_event(2, 2) + "," + read_event(3, 3))},
      {"afterSequence=1&throughSequence=2", 200, page(2, 2, read_event(2, 2))},
      {"afterSequence=0&throughSequence=0", 200, page(0, 0, "")},
      {"afterSequence=2&throughSequence=3", 200, page(3, 3, read_event(3, 3))},
      {"afterSequence=3", 200, page(3, 3, "")},
      // After the head the page tells the head as it is; the client sees its cursor ahead of it.
      {"afterSequence=7", 200, page(3, 3, "")},
      {"afterSequence=0&throughSequence=4", 409, "throughSequence is above the log's head"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      auto reply = f.get(f.base() + "?" + c.query);
      EXPECT_EQ(reply.status, c.status) << c.query << " round " << round;
      EXPECT_EQ(reply.body, c.body) << c.query << " round " << round;
    }
    f.reopen();
  }
}

TEST(SyncRelayWitness, PagesStopAt256EventsAndAt32MiBOfPayload) {
  Fixture f;
  std::vector<int> batch;
  for (int i = 0; i < 64; ++i) batch.push_back(i);
  ASSERT_EQ(f.publish(publish_body(true, batch)).status, 200u);
  for (int round = 1; round < 5; ++round) {
    for (auto& n : batch) n += 64;
    ASSERT_EQ(f.publish(publish_body(false, batch)).status, 200u);
  }
  auto by_count = json::from_text<ReadPage>(f.get(f.base() + "?afterSequence=0").body).value();
  EXPECT_EQ(by_count.events.size(), 256u);
  EXPECT_EQ(by_count.next_after_sequence, 256u);
  EXPECT_EQ(by_count.through_sequence, 320u);

  // Three events of nearly 16 MiB: two fill a page with their keys and ids, the third comes on the next one.
  const std::string big(kMaxPayloadBytes - 1024, 'x');
  for (int i = 0; i < 3; ++i) {
    const auto body = R"({"initialize":false,"events":[{"recordId":"big)" + std::to_string(i) +
                      R"(","payloadHash":"h","payload":")" + big + R"("}]})";
    ASSERT_EQ(f.publish(body).status, 200u);
  }
  auto by_bytes = json::from_text<ReadPage>(f.get(f.base() + "?afterSequence=320").body).value();
  ASSERT_EQ(by_bytes.events.size(), 2u);
  EXPECT_EQ(by_bytes.events[1].payload.size(), big.size());
  EXPECT_EQ(by_bytes.next_after_sequence, 322u);
  auto rest = json::from_text<ReadPage>(f.get(f.base() + "?afterSequence=322").body).value();
  EXPECT_EQ(rest.events.size(), 1u);
  EXPECT_EQ(rest.next_after_sequence, 323u);

  // Bounded as written: 2 MiB of control codes take 12 MiB in a reply, so three of them do not share a page.
  std::string escaped;
  for (std::size_t i = 0; i < 2 * 1024 * 1024; ++i) escaped += "\\u0001";
  for (int i = 0; i < 3; ++i) {
    const auto body = R"({"initialize":false,"events":[{"recordId":"ctl)" + std::to_string(i) +
                      R"(","payloadHash":"h","payload":")" + escaped + R"("}]})";
    ASSERT_EQ(f.publish(body).status, 200u);
  }
  auto escapes = f.get(f.base() + "?afterSequence=323");
  EXPECT_EQ(json::from_text<ReadPage>(escapes.body).value().events.size(), 2u);
  EXPECT_LT(escapes.body.size(), 32u * 1024 * 1024 + 1024);

  const auto too_big = R"({"initialize":false,"events":[{"recordId":"r","payloadHash":"h","payload":")" +
                       std::string(kMaxPayloadBytes + 1, 'x') + R"("}]})";
  EXPECT_EQ(f.publish(too_big).status, 400u);
}

// Ids of 1 to 256 bytes; a log written before that bound (ids of 12 MiB) still answers pages within
// 32 MiB as written, ids counted.
TEST(SyncRelayWitness, RecordIdsAreBoundedAndPagesCountEveryByte) {
  Fixture f;
  const auto event = [](std::string id, std::string hash) {
    return R"({"initialize":true,"events":[{"recordId":")" + id + R"(","payloadHash":")" + hash +
           R"(","payload":"p"}]})";
  };
  const std::string longest(kMaxRecordIdBytes, 'i');
  EXPECT_EQ(f.publish(event(longest, longest)).status, 200u);
  const std::string refusal = "invalid publish request: a recordId and a payloadHash must be 1 to 256 bytes long";
  for (const auto& body : {event(longest + "i", "h"), event("r", longest + "h"), event("", "h"), event("r", "")}) {
    const auto reply = f.publish(body);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, refusal);
  }
  EXPECT_EQ(json::from_text<ReadPage>(f.get(f.base() + "?afterSequence=0").body)->head_sequence, 1u);

  {
    auto db = db_core::Connection::open({.path = f.dir.path() / "data" / "relay.db"}).value();
    auto insert = db.prepare("INSERT INTO witness_events VALUES (?1, ?2, ?3, 'h', 'p')").value();
    for (int sequence = 2; sequence <= 4; ++sequence) {
      insert.reset();
      (void)insert.bind_text(1, f.account.id);
      (void)insert.bind_int64(2, sequence);
      (void)insert.bind_text(3, std::string(12 * 1024 * 1024, static_cast<char>('a' + sequence)));
      ASSERT_TRUE(insert.run());
    }
    ASSERT_TRUE(db.execute("UPDATE witness_logs SET head = 4"));
  }
  const auto first = f.get(f.base() + "?afterSequence=0");
  EXPECT_LE(first.body.size(), kMaxPageBytes + 1024);
  EXPECT_EQ(json::from_text<ReadPage>(first.body)->next_after_sequence, 3u);
  const auto second = json::from_text<ReadPage>(f.get(f.base() + "?afterSequence=3").body).value();
  ASSERT_EQ(second.events.size(), 1u);
  EXPECT_EQ(second.events[0].record_id.size(), 12u * 1024 * 1024);
}

TEST(SyncRelayWitness, MalformedRequestsAre400AndStoreNothing) {
  Fixture f;
  ASSERT_EQ(f.publish(publish_body(true, {1})).status, 200u);
  std::vector<int> too_many(65);
  for (int i = 0; i < 65; ++i) too_many[i] = 100 + i;
  const std::string bodies[] = {
      R"({"initialize":false,"events":[],"extra":1})",
      R"({"initialize":false,"initialize":false,"events":[]})",
      R"({"initialize":false,"events":[{"recordId":"r","payloadHash":"h","payload":"p","sequence":1}]})",
      R"({"initialize":false,"events":[{"recordId":"r","payloadHash":"h","payload":""}]})",
      R"({"initialize":0,"events":[]})",
      R"({"initialize":false})",
      R"({"initialize":false,"events":[]} x)",
      R"([{"initialize":false,"events":[]}])",
      publish_body(false, too_many),
      "",
  };
  for (const auto& body : bodies) EXPECT_EQ(f.publish(body).status, 400u) << body;
  const std::string queries[] = {
      "?afterSequence=1.0", "?afterSequence=-1", "?afterSequence=01", "?afterSequence=",
      "?afterSequence=18446744073709551616", "?afterSequence=0&throughSequence=1x",
      "?throughSequence=1&afterSequence=0", "?afterSequence=0&throughSequence=1&afterSequence=0",
      "?aftersequence=0", "",
  };
  for (const auto& query : queries) EXPECT_EQ(f.get(f.base() + query).status, 400u) << query;
  EXPECT_EQ(f.get(f.base() + "/wait?afterSequence=0&throughSequence=1").status, 400u);
  EXPECT_EQ(f.call(Method::post, f.base() + "?afterSequence=0", publish_body(false, {2})).status, 400u);
  EXPECT_EQ(json::from_text<ReadPage>(f.get(f.base() + "?afterSequence=0").body)->head_sequence, 1u);
}

TEST(SyncRelayAccess, TokensOpenOnlyTheirOwnAccount) {
  Fixture f;
  struct Case {
    std::string authorization;
    std::string target;
    unsigned status;
  } cases[] = {
      {"", f.base() + "?afterSequence=0", 401},
      {"Bearer ", f.base() + "?afterSequence=0", 401},
      {"Bearer not-a-token", "/sync/config", 401},
      {f.account.token, f.base() + "?afterSequence=0", 401},  // no scheme
      {"Basic " + f.account.token, f.base() + "?afterSequence=0", 401},
      {"Bearer " + f.account.token, "/witness/" + f.other.id + "?afterSequence=0", 403},
      {"Bearer " + f.account.token, "/witness/" + f.other.id + "/wait?afterSequence=0", 403},
      {"Bearer " + f.other.token, f.base(), 403},
      {"Bearer " + f.account.token, f.base() + "/other", 404},
  };
  for (const auto& c : cases) {
    Request request{Method::get, c.target, c.authorization, {}};
    auto reply = async::testing::run_paused(f.relay->handle(std::move(request)));
    EXPECT_EQ(reply.status, c.status) << c.authorization << " " << c.target;
    if (c.status == 401) {
      EXPECT_EQ(reply.body, "");
    }
  }
  auto config = f.get("/sync/config");
  EXPECT_EQ(config.status, 200u);
  EXPECT_EQ(config.body, R"({"mode":"replica","databaseId":null,"token":null,"workspaceId":")" + f.account.id +
                             R"(","workspaceProjection":null,"workspaceKeyGrants":[],"e2eeWitness":{"endpoint":)"
                             R"("http://127.0.0.1:8787/witness/)" +
                             f.account.id + R"(","accessToken":")" + f.account.token + R"("}})");

  ASSERT_TRUE(f.store->remove_account(f.account.id).value());
  EXPECT_EQ(f.get("/sync/config").status, 401u);
}

TEST(SyncRelayStore, AccountsAndFilesAreKeptPrivate) {
  Fixture f;
  EXPECT_TRUE(is_canonical_uuid(f.account.id)) << f.account.id;
  EXPECT_EQ(f.account.id[14], '4');
  EXPECT_EQ(f.account.token.size(), 43u);
  EXPECT_EQ(f.account.token.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  struct stat info{};
  ASSERT_EQ(::stat((f.dir.path() / "data").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((f.dir.path() / "data" / "relay.db").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The token is stored only as its hash.
  EXPECT_EQ(f.dir.read_file("data/relay.db").find(f.account.token), std::string::npos);

  const std::string given = "123e4567-e89b-42d3-a456-426614174000";
  EXPECT_EQ(f.store->add_account(given, "").value().id, given);
  EXPECT_FALSE(f.store->add_account(given, "").has_value());
  EXPECT_FALSE(f.store->add_account("123E4567-E89B-42D3-A456-426614174000", "").has_value());
  EXPECT_EQ(f.store->list_accounts().value().size(), 3u);
  EXPECT_FALSE(f.store->remove_account("no-such-account").value());
}

std::string wait_target(const Fixture& f, int after) {
  return f.base() + "/wait?afterSequence=" + std::to_string(after);
}

async::Task<Reply> call_in_task(Fixture& f, std::string target, std::string body = {}) {
  Request request{body.empty() ? Method::get : Method::post, std::move(target), "Bearer " + f.account.token,
                  std::move(body)};
  co_return co_await f.relay->handle(std::move(request));
}

async::Task<void> wait_scenario(Fixture& f) {
  auto& clock = async::Clock::global();
  const auto start = clock.now();
  auto waiting = async::spawn(call_in_task(f, wait_target(f, 1)));
  co_await async::sleep(std::chrono::seconds(3));
  EXPECT_FALSE(waiting.is_finished());
  // A publish that appends nothing new wakes no answer.
  auto same = publish_body(false, {1});
  (void)co_await call_in_task(f, f.base(), std::move(same));
  co_await async::sleep(std::chrono::seconds(1));
  EXPECT_FALSE(waiting.is_finished());
  auto next = publish_body(false, {2});
  (void)co_await call_in_task(f, f.base(), std::move(next));
  auto woken = (co_await waiting.join()).value();
  EXPECT_EQ(clock.now() - start, std::chrono::seconds(4));
  EXPECT_EQ(woken.body, "{\"initialized\":true,\"headSequence\":2}");

  const auto quiet_start = clock.now();
  auto quiet = co_await call_in_task(f, wait_target(f, 2));
  EXPECT_EQ(clock.now() - quiet_start, kWaitLimit);
  EXPECT_EQ(quiet.body, "{\"initialized\":true,\"headSequence\":2}");

  auto passed = co_await call_in_task(f, wait_target(f, 0));
  EXPECT_EQ(passed.body, "{\"initialized\":true,\"headSequence\":2}");

  const auto uninitialized_start = clock.now();
  Request other{Method::get, "/witness/" + f.other.id + "/wait?afterSequence=0", "Bearer " + f.other.token, {}};
  auto uninitialized = co_await f.relay->handle(std::move(other));
  EXPECT_EQ(clock.now() - uninitialized_start, kWaitLimit);
  EXPECT_EQ(uninitialized.body, "{\"initialized\":false,\"headSequence\":0}");
}

TEST(SyncRelayWait, AnswersOnThePublishThatPassesTheCursorOrAfter25Seconds) {
  Fixture f;
  ASSERT_EQ(f.publish(publish_body(true, {1})).status, 200u);
  async::testing::run_paused(wait_scenario(f));
}

async::Task<void> enrollment_scenario(Fixture& f) {
  const std::string base = "/sync/e2ee/device-enrollments";
  auto as = [&](const NewAccount& who, Method method, std::string target, std::string body = {}) {
    return f.relay->handle({method, std::move(target), "Bearer " + who.token, std::move(body)});
  };
  auto created_reply = co_await as(f.account, Method::post, base, R"({"publicKey":"device-key"})");
  EXPECT_EQ(created_reply.status, 200u) << created_reply.body;
  const auto created = json::from_text<Enrollment>(created_reply.body).value();
  EXPECT_EQ(created.status, "pending");
  EXPECT_TRUE(is_canonical_uuid(created.request_id));
  const auto one = base + "/" + created.request_id;

  auto pending = co_await as(f.account, Method::get, base + "?status=pending");
  EXPECT_EQ(pending.body, R"([{"requestId":")" + created.request_id + R"(","publicKey":"device-key","createdAt":")" +
                              pending.body.substr(pending.body.find("createdAt") + 12, 24) + R"(","expiresAt":")" +
                              created.expires_at + R"("}])");
  EXPECT_EQ((co_await as(f.other, Method::get, base + "?status=pending")).body, "[]");
  EXPECT_EQ((co_await as(f.other, Method::get, one)).status, 403u);
  EXPECT_EQ((co_await as(f.other, Method::post, one + "/seal", R"({"package":{"ephemeralPublicKey":"e","nonce":"n","ciphertext":"c"}})")).status, 403u);
  EXPECT_EQ((co_await as(f.account, Method::post, one + "/consume")).status, 409u);  // not sealed yet

  const std::string package = R"({"ephemeralPublicKey":"e","nonce":"n","ciphertext":"c"})";
  auto sealed = co_await as(f.account, Method::post, one + "/seal", R"({"package":)" + package + "}");
  EXPECT_EQ(sealed.status, 200u) << sealed.body;
  const auto sealed_body = R"({"requestId":")" + created.request_id + R"(","expiresAt":")" + created.expires_at +
                           R"(","status":"sealed","package":)" + package + "}";
  EXPECT_EQ(sealed.body, sealed_body);
  EXPECT_EQ((co_await as(f.account, Method::get, one)).body, sealed_body);
  EXPECT_EQ((co_await as(f.account, Method::get, base + "?status=pending")).body, "[]");
  EXPECT_EQ((co_await as(f.account, Method::post, one + "/seal", R"({"package":)" + package + "}")).status, 409u);

  auto consumed = co_await as(f.account, Method::post, one + "/consume");
  EXPECT_EQ(consumed.body,
            R"({"requestId":")" + created.request_id + R"(","expiresAt":")" + created.expires_at + R"(","status":"consumed"})");
  EXPECT_EQ((co_await as(f.account, Method::get, one)).body, consumed.body);
  EXPECT_EQ((co_await as(f.account, Method::post, one + "/seal", R"({"package":)" + package + "}")).status, 409u);

  const std::pair<std::string, std::string> malformed[] = {
      {base, R"({"publicKey":""})"},
      {base, R"({"publicKey":"k","extra":1})"},
      {base, R"({"publicKey":"k","publicKey":"k"})"},
      {one + "/seal", R"({"package":{"ephemeralPublicKey":"e","nonce":"n"}})"},
      {one + "/seal", R"({"package":{"ephemeralPublicKey":"e","nonce":"n","ciphertext":"c","more":""}})"},
  };
  for (const auto& [target, body] : malformed)
    EXPECT_EQ((co_await as(f.account, Method::post, target, body)).status, 400u) << body;
  EXPECT_EQ((co_await as(f.account, Method::get, base + "/not-a-uuid")).status, 404u);

  // Expiry: fifteen minutes later the request is purged.
  auto later = json::from_text<Enrollment>((co_await as(f.account, Method::post, base, R"({"publicKey":"k2"})")).body).value();
  co_await async::sleep(kEnrollmentLifetime - std::chrono::seconds(1));
  EXPECT_EQ((co_await as(f.account, Method::get, base + "/" + later.request_id)).status, 200u);
  co_await async::sleep(std::chrono::seconds(1));
  EXPECT_EQ((co_await as(f.account, Method::get, base + "/" + later.request_id)).status, 404u);
  EXPECT_EQ((co_await as(f.account, Method::get, base + "?status=pending")).body, "[]");
}

TEST(SyncRelayEnrollment, FiveRoutesTheirConflictsAndTheExpiry) {
  Fixture f;
  async::testing::run_paused(enrollment_scenario(f));
}

// The socket side: a keep-alive exchange, the head and body limits.
TEST(SyncRelayServer, ServesOverLoopbackWithItsLimits) {
  Fixture f;
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  Server server(*f.relay);
  const auto port = runtime.block_on(server.listen("127.0.0.1", 0)).value();

  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  boost::beast::flat_buffer buffer;
  auto exchange = [&](http::request<http::string_body> request) {
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + f.account.token);
    if (!request.chunked()) request.prepare_payload();
    http::write(socket, request);
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return response;
  };
  http::request<http::string_body> publish{http::verb::post, f.base(), 11};
  publish.body() = publish_body(true, {1});
  EXPECT_EQ(exchange(publish).result_int(), 200u);
  auto read = exchange({http::verb::get, f.base() + "?afterSequence=0", 11});
  EXPECT_EQ(read.result_int(), 200u);
  EXPECT_EQ(json::from_text<ReadPage>(read.body())->head_sequence, 1u);

  http::request<http::string_body> big_head{http::verb::get, f.base() + "?afterSequence=0", 11};
  big_head.set("X-Padding", std::string(kMaxHeadBytes, 'a'));
  EXPECT_EQ(exchange(big_head).result_int(), 431u);

  boost::asio::ip::tcp::socket second(io);
  second.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  std::swap(socket, second);
  http::request<http::string_body> big_body{http::verb::post, "/sync/config", 11};
  big_body.body() = std::string(kMaxOtherBody + 1, ' ');
  EXPECT_EQ(exchange(big_body).result_int(), 413u);
  // Sent without a length, the body is cut at the limit all the same.
  boost::asio::ip::tcp::socket third(io);
  third.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  std::swap(socket, third);
  http::request<http::string_body> chunked{http::verb::post, "/sync/config", 11};
  chunked.body() = std::string(kMaxOtherBody + 1, ' ');
  chunked.chunked(true);
  EXPECT_EQ(exchange(chunked).result_int(), 413u);
  for (auto* open : {&socket, &second, &third}) open->close();

  runtime.block_on(server.stop());
}

namespace tcp_client {
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A connection to the relay from `from` (any 127.0.0.0/8 address: the relay sees it as the client's).
tcp::socket connect_from(net::io_context& io, const std::string& from, std::uint16_t port) {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.bind({net::ip::make_address(from), 0});
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  return socket;
}

// Whether the relay closed the connection within `wait` (end of stream or reset; bytes it sent before
// are read past).
bool closed_within(tcp::socket& socket, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{socket.native_handle(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
    char sink[4096];
    const auto got = ::recv(socket.native_handle(), sink, sizeof sink, MSG_DONTWAIT);
    if (got <= 0) return true;
  }
}

// One GET with the account's token on a new connection from `from`: its status.
unsigned valid_request(net::io_context& io, const std::string& from, std::uint16_t port, const std::string& token) {
  namespace http = boost::beast::http;
  auto socket = connect_from(io, from, port);
  http::request<http::string_body> request{http::verb::get, "/sync/config", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::authorization, "Bearer " + token);
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response.result_int();
}
}  // namespace tcp_client

// Idle and trickling connections, more than the relay has slots, from the valid client's own address
// and another: the client is served at once, and a trickled head is cut at the head limit.
TEST(SyncRelayServer, AValidClientIsServedWhileIdleAndTricklingConnectionsHoldEverySlot) {
  using namespace tcp_client;
  Fixture f;
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  Server server(*f.relay, std::chrono::milliseconds(400));
  const auto port = runtime.block_on(server.listen("127.0.0.1", 0)).value();
  net::io_context io;
  std::vector<tcp::socket> attack;
  for (int i = 0; i < kMaxConnections + 20; ++i) attack.push_back(connect_from(io, "127.0.0.1", port));
  for (int i = 0; i < kMaxConnections / 2; ++i) {
    attack.push_back(connect_from(io, "127.0.0.2", port));
    net::write(attack.back(), net::buffer(std::string_view("GET /sync/config HTTP/1.1\r\nHost: x\r\n")));
  }
  EXPECT_EQ(valid_request(io, "127.0.0.1", port, f.account.token), 200u);
  EXPECT_EQ(valid_request(io, "127.0.0.3", port, f.account.token), 200u);

  // A head trickled a line at a time is cut at the head limit however busy it keeps the connection.
  auto trickle = connect_from(io, "127.0.0.4", port);
  net::write(trickle, net::buffer(std::string_view("GET /sync/config HTTP/1.1\r\n")));
  bool closed = false;
  for (int line = 0; line < 300 && !closed; ++line) {
    boost::system::error_code error;
    net::write(trickle, net::buffer(std::string_view("X-Slow: 1\r\n")), error);
    closed = error || closed_within(trickle, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed) << "a trickled head outlived 30 s";

  // A known client's kept-alive connection may idle past the head limit between its requests.
  namespace http = boost::beast::http;
  auto kept = connect_from(io, "127.0.0.1", port);
  boost::beast::flat_buffer buffer;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) std::this_thread::sleep_for(std::chrono::milliseconds(800));
    http::request<http::string_body> request{http::verb::get, "/sync/config", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer " + f.account.token);
    http::write(kept, request);
    http::response<http::string_body> response;
    http::read(kept, buffer, response);
    EXPECT_EQ(response.result_int(), 200u) << "round " << round;
  }
  runtime.block_on(server.stop());
}

// 64 unauthenticated connections per address, 112 in all: beyond that the oldest of the address
// holding the most are closed, the other addresses' kept; a head without a known token is refused
// before its body is read.
TEST(SyncRelayServer, UnauthenticatedConnectionsAreBoundedPerAddressAndLeaveTheLastSlots) {
  using namespace tcp_client;
  Fixture f;
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  Server server(*f.relay);
  const auto port = runtime.block_on(server.listen("127.0.0.1", 0)).value();
  net::io_context io;
  const auto count_closed = [](std::vector<tcp::socket>& sockets, std::size_t from, std::size_t to) {
    int closed = 0;
    for (auto i = from; i < to; ++i) closed += closed_within(sockets[i], std::chrono::milliseconds(0)) ? 1 : 0;
    return closed;
  };
  const auto settle = [&](std::vector<tcp::socket>& sockets, std::size_t first, std::size_t last) {
    for (auto i = first; i < last; ++i) EXPECT_TRUE(closed_within(sockets[i], std::chrono::seconds(3))) << i;
  };

  std::vector<tcp::socket> sockets;
  const auto per_address = static_cast<std::size_t>(kMaxUnauthenticatedPerAddress);
  for (std::size_t i = 0; i < per_address + 4; ++i) sockets.push_back(connect_from(io, "127.0.0.2", port));
  settle(sockets, 0, 4);
  EXPECT_EQ(count_closed(sockets, 4, sockets.size()), 0);

  // Another address fills 112 in all; a third address's connections take the oldest of the first.
  const auto allowed = static_cast<std::size_t>(kMaxConnections - kReservedForAuthenticated);
  const auto second = sockets.size();
  while (sockets.size() - 4 < allowed) sockets.push_back(connect_from(io, "127.0.0.3", port));
  EXPECT_EQ(count_closed(sockets, 4, sockets.size()), 0);
  const auto third = sockets.size();
  for (int i = 0; i < 8; ++i) sockets.push_back(connect_from(io, "127.0.0.4", port));
  settle(sockets, 4, 12);
  EXPECT_EQ(count_closed(sockets, 12, sockets.size()), 0);
  EXPECT_EQ(count_closed(sockets, second, third), 0) << "a lighter address lost connections";

  namespace http = boost::beast::http;
  for (const std::string authorization : {"", "Bearer not-a-token"}) {
    auto socket = connect_from(io, "127.0.0.5", port);
    http::request<http::string_body> publish{http::verb::post, f.base(), 11};
    publish.set(http::field::host, "127.0.0.1");
    if (!authorization.empty()) publish.set(http::field::authorization, authorization);
    publish.set(http::field::content_length, std::to_string(kMaxPublishBody));
    http::request_serializer<http::string_body> head(publish);
    http::write_header(socket, head);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.result_int(), 401u) << authorization;
    EXPECT_EQ(response.body(), "");
  }
  EXPECT_EQ(valid_request(io, "127.0.0.2", port, f.account.token), 200u);
  runtime.block_on(server.stop());
}

TEST(SyncRelayServer, ServesHttpsWithTheGivenCertificate) {
  Fixture f;
  const auto [certificate, key] = test_support::make_test_certificate();
  const auto cert_path = f.dir.write_file("cert.pem", certificate);
  const auto key_path = f.dir.write_file("key.pem", key);
  async::Runtime runtime(async::Runtime::Options{.threads = 2});
  Server server(*f.relay);
  f.relay->set_base_url("https://127.0.0.1", true);
  const auto port = runtime.block_on(server.listen("127.0.0.1", 0, TlsFiles{cert_path, key_path})).value();

  namespace http = boost::beast::http;
  namespace ssl = boost::asio::ssl;
  boost::asio::io_context io;
  ssl::context context(ssl::context::tls_client);
  context.add_certificate_authority(boost::asio::buffer(certificate));
  context.set_verify_mode(ssl::verify_peer);
  boost::beast::ssl_stream<boost::asio::ip::tcp::socket> stream(io, context);
  stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
  stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  stream.handshake(ssl::stream_base::client);
  http::request<http::string_body> request{http::verb::get, "/sync/config", 11};
  const auto host = "localhost:" + std::to_string(port);
  request.set(http::field::host, host);
  request.set(http::field::authorization, "Bearer " + f.account.token);
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_NE(response.body().find("\"endpoint\":\"https://" + host + "/witness/" + f.account.id + "\""),
            std::string::npos)
      << response.body();
  stream.next_layer().close();

  Server broken(*f.relay);
  auto refused = runtime.block_on(broken.listen("127.0.0.1", 0, TlsFiles{cert_path, (f.dir.path() / "none").string()}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("cannot read the private key ")) << refused.error();
  runtime.block_on(server.stop());
}

}  // namespace
}  // namespace sync_relay
