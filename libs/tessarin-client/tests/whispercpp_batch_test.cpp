#include "tessarin-client/adapter/whispercpp/batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "async/runtime.hpp"
#include "async/testing.hpp"
#include "base/log.hpp"
#include "float_wav.hpp"
#include "http/checked.hpp"
#include "test-support/loopback_http.hpp"
#include "test-support/temp_dir.hpp"

namespace {

namespace ti = tessarin_interface;
namespace wc = tessarin_client::whispercpp;
namespace events = tessarin_interface::batch_stream_event;
using tessarin_client::BatchStreamItem;
using tessarin_client::SttClientError;
using test_support::FakePiece;
using test_support::FakeReply;
using test_support::LoopbackHttpServer;
using test_support::RecordedRequest;
using namespace std::chrono_literals;

std::string results(double start, double duration, std::string text = "hi") {
  return R"({"type":"Results","start":)" + std::to_string(start) + R"(,"duration":)" + std::to_string(duration) +
         R"(,"is_final":true,"speech_final":true,"from_finalize":false,"channel":{"alternatives":[{"transcript":")" +
         text + R"(","words":[],"confidence":1,"languages":[]}]},"metadata":{"request_id":"r","model_info":)"
         R"({"name":"n","version":"v","arch":"a"},"model_uuid":"u"},"channel_index":[0,1]})";
}
constexpr std::string_view kResult =
    R"({"metadata":{},"results":{"channels":[{"alternatives":[{"transcript":"done","confidence":1,"words":[]}]}]}})";

// Items as short texts: "progress:<p>", "segment:<p>", "result:<transcript>", "terminal", "error-event",
// "error:<message>".
std::string describe(const BatchStreamItem& item) {
  if (!item) return "error:" + item.error().message;
  if (const auto* p = std::get_if<events::Progress>(&*item)) return "progress:" + std::to_string(p->percentage);
  if (const auto* s = std::get_if<events::Segment>(&*item)) return "segment:" + std::to_string(s->percentage);
  if (const auto* r = std::get_if<events::Result>(&*item)) {
    return "result:" + r->response.results.channels.at(0).alternatives.at(0).transcript;
  }
  if (std::holds_alternative<events::Terminal>(*item)) return "terminal";
  return "error-event";
}

// Feeds `chunks` in order, then ends the body; the items in order.
std::vector<std::string> read_all(std::vector<std::string> chunks, double total = 60, bool end = true) {
  wc::WhisperCppSseReader reader(total);
  std::vector<std::string> out;
  auto take = [&](std::vector<BatchStreamItem> items) {
    for (const auto& item : items) out.push_back(describe(item));
  };
  for (const auto& chunk : chunks) take(reader.feed(chunk));
  if (end) take(reader.finish());
  return out;
}

TEST(WhisperCppUrl, ListenPathAndQueryAfterTheBase) {
  ti::ListenParams p;
  p.languages = {*ti::parse_language("de"), *ti::parse_language("pt-BR")};
  p.keywords = {"Brevanto AI", "x"};
  p.model = "large-v3";
  const std::pair<std::string, std::string> cases[] = {
      {"http://localhost:8080", "http://localhost:8080/listen?language=de&language=pt&keywords=Brevanto+AI&keywords=x&model=large-v3"},
      {"http://localhost:8080/", "http://localhost:8080/listen?"},
      {"http://localhost:8080/v1//", "http://localhost:8080/v1/listen?"},
      {"http://localhost:8080/v1/listen?a=1", "http://localhost:8080/v1/listen?a=1&language=de"},
  };
  for (const auto& [base, prefix] : cases) {
    auto url = wc::whispercpp_batch_url(base, p);
    ASSERT_TRUE(url) << base;
    EXPECT_EQ(std::string(url->buffer()).rfind(prefix, 0), 0u) << url->buffer();
  }
  EXPECT_EQ(wc::whispercpp_batch_url("http://localhost:8080", {})->buffer(), "http://localhost:8080/listen");
  for (std::string_view bad : {"", "localhost:8080/x y", "not a url", "http://[bad"}) {
    auto url = wc::whispercpp_batch_url(bad, p);
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error(), "invalid api_base URL");
  }
}

TEST(WhisperCppUrl, ContentTypesByExtension) {
  const std::tuple<std::string, std::string_view, std::string_view> cases[] = {
      {"a.webm", "audio/webm", "audio/webm"}, {"a.flac", "audio/flac", "audio/flac"},
      {"a.mp3", "audio/mpeg", "audio/mpeg"},  {"a.mp4", "application/octet-stream", "audio/mp4"},
      {"a.m4a", "audio/mp4", "audio/mp4"},    {"a.wav", "audio/wav", "audio/wav"},
      {"a.ogg", "audio/ogg", "audio/ogg"},    {"dir.x/noext", "audio/wav", "application/octet-stream"},
      {".hidden", "audio/wav", "application/octet-stream"}, {"a.WAV", "application/octet-stream", "application/octet-stream"},
      {"a.aac", "application/octet-stream", "application/octet-stream"},
  };
  for (const auto& [name, whisper, mime] : cases) {
    EXPECT_EQ(wc::whispercpp_content_type(name), whisper) << name;
    EXPECT_EQ(http::mime_type_for_path(name), mime) << name;
  }
}

TEST(WhisperCppFrames, EventAndDataLines) {
  using F = std::pair<std::string, std::string>;
  EXPECT_EQ(wc::whispercpp_frame_fields("event:batch\ndata: {\ndata:}  "), (F{"batch", "{\n}"}));
  EXPECT_EQ(wc::whispercpp_frame_fields("event:  batch \r\nEvent: x\r\nData: y\r\n: comment\r\nid: 3\r\ndata:\t v \r"),
            (F{"batch", "v"}));
  EXPECT_EQ(wc::whispercpp_frame_fields("event: a\nevent: b\ndata"), (F{"b", ""}));
}

TEST(WhisperCppReader, EventsProgressAndServerErrors) {
  auto capture = std::make_shared<base::log::CapturingSubscriber>();
  auto previous = base::log::set_subscriber(capture);
  const auto frame = [](std::string event, std::string data) { return "event: " + event + "\ndata: " + data + "\n\n"; };
  EXPECT_EQ(read_all({frame("progress", R"({"percentage":0.3,"partial_text":null,"phase":"decoding"})"),
                      frame("segment", results(10, 5)),   // 15 / 60
                      frame("segment", results(1, 1)),    // earlier: the running value stays
                      frame("progress", R"({"percentage":0.1,"partial_text":"x","phase":"prefill"})"),
                      frame("segment", R"({"type":"Metadata","request_id":"r","created":"c","duration":1,"channels":1})"),
                      frame("segment", R"({"type":"Error","error_code":null,"error_message":"m","provider":"p"})"),
                      frame("result", std::string(kResult)),
                      frame("batch", R"({"type":"progress","progress":{"percentage":0.9,"partial_text":null,"phase":"decoding"}})"),
                      frame("batch", R"({"type":"segment","response":)" + results(0, 1) + "}"),
                      frame("batch", R"({"type":"error","error":"e","detail":"disk full"})"),
                      frame("error", R"({"detail":"gpu"})"),
                      frame("error", "not json"),
                      frame("error", R"({"detail":7})"),
                      "event: error\n\n",                        // no data: no item
                      "data: {\"percentage\":1}\n\n",            // no event: dropped
                      frame("progress", "{}"),                   // unreadable: dropped
                      frame("result", "{}"),
                      frame("unknown", "{}")}),
            (std::vector<std::string>{"progress:0.300000", "segment:0.300000", "segment:0.300000", "progress:0.100000",
                                      "terminal", "error-event", "result:done", "progress:0.900000", "segment:0.900000",
                                      "error:server error: disk full", "error:server error: gpu",
                                      "error:server error: unknown error", "error:server error: unknown error",
                                      "error:failed to parse result: missing field `metadata` at line 1 column 2"}));
  std::vector<std::string> logged;
  for (const auto& e : capture->events()) {
    if (e.name.starts_with("whispercpp_")) {
      logged.push_back(std::string(base::log::level_name(e.level)) + " " + e.name + " " +
                       base::log::format_value(e.fields.at(2).value));
    }
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"WARN whispercpp_progress_event_parse_failed 2",
                                              "ERROR whispercpp_result_event_parse_failed 2"}));
  // Without a total, segments follow the progress events only.
  EXPECT_EQ(read_all({frame("segment", results(10, 5)), frame("progress", R"({"percentage":0.5,"partial_text":null,"phase":"decoding"})"),
                      frame("segment", results(10, 5))}, 0),
            (std::vector<std::string>{"segment:0.000000", "progress:0.500000", "segment:0.500000"}));
  base::log::set_subscriber(previous);
}

TEST(WhisperCppReader, FramesAcrossChunksAndTheirLimits) {
  const std::string progress = R"(event:progress
data:{"percentage":0.5,"partial_text":"é","phase":"decoding"})";
  // A character cut between two chunks; a CRLF separator; the body ending right after a separator.
  const std::string crlf = "event: progress\r\ndata: {\"percentage\":0.25,\"partial_text\":null,\"phase\":\"decoding\"}\r\n\r\n";
  const auto cut = progress.find("\xc3") + 1;
  EXPECT_EQ(read_all({progress.substr(0, cut), progress.substr(cut) + "\n\n" + crlf}),
            (std::vector<std::string>{"progress:0.500000", "progress:0.250000"}));
  // Bytes left after the last separator, even one line feed.
  EXPECT_EQ(read_all({crlf + "\n"}), (std::vector<std::string>{"progress:0.250000",
                                                               "error:Whisper.cpp batch SSE stream ended with an incomplete frame"}));
  EXPECT_EQ(read_all({"\xff\n\n"}), (std::vector<std::string>{"error:Whisper.cpp batch SSE frame contained invalid UTF-8"}));
  // 8 MiB of frame is read (a comment line that long), one byte more is not.
  const std::string big(8 * 1024 * 1024 - 1, 'x');
  EXPECT_EQ(read_all({":" + big + "\n\n" + crlf}), (std::vector<std::string>{"progress:0.250000"}));
  EXPECT_EQ(read_all({":" + big + "x\n\n" + crlf}),
            (std::vector<std::string>{"error:Whisper.cpp batch SSE frame exceeded 8 MiB"}));
  // A transport error ends the stream; nothing is read after it.
  wc::WhisperCppSseReader reader(60);
  EXPECT_EQ(describe(reader.body_error("connection reset").at(0)), "error:stream error: connection reset");
  EXPECT_TRUE(reader.finished());
  EXPECT_TRUE(reader.feed(crlf).empty());
  EXPECT_TRUE(reader.finish().empty());
}

TEST(WhisperCppReader, AGibibyteWithoutASeparatorFailsAfterTheBufferLimit) {
  wc::WhisperCppSseReader reader(60);
  const std::string mebibyte(1 << 20, 'a');
  std::size_t fed = 0;
  std::vector<std::string> items;
  for (; fed < 1024 && !reader.finished(); ++fed) {
    for (const auto& item : reader.feed(mebibyte)) items.push_back(describe(item));
  }
  EXPECT_EQ(items, (std::vector<std::string>{"error:Whisper.cpp batch SSE frame exceeded 8 MiB"}));
  EXPECT_LE(fed, 9u);  // the reader stops taking the body at its 8 MiB + 4 buffer
}

class WhisperCppRequest : public ::testing::Test {
 protected:
  std::expected<tessarin_client::BatchEventStreamPtr, SttClientError> open(std::string base, std::filesystem::path file,
                                                                          ti::ListenParams p = {}) {
    return runtime_.block_on(wc::whispercpp_open_batch_stream(std::move(base), std::move(p), std::move(file)));
  }
  std::vector<std::string> drain(tessarin_client::BatchEventStream& stream) {
    return runtime_.block_on([](tessarin_client::BatchEventStream& s) -> async::Task<std::vector<std::string>> {
      std::vector<std::string> out;
      while (auto item = co_await s.next()) out.push_back(describe(*item));
      co_return out;
    }(stream));
  }
  test_support::TempDir dir_;
  std::filesystem::path wav_ = tessarin_client::testing::write_float_wav(dir_.path() / "a.wav", 1, 1000,
                                                                          std::vector<float>(2000, 0.1f));
  async::Runtime runtime_{async::Runtime::Options{.threads = 2, .blocking_threads = 2}};
};

TEST_F(WhisperCppRequest, SendsTheFileAsItIsAndReadsTheEventsAsTheyCome) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) {
    FakeReply reply{.headers = {{"content-type", "text/event-stream"}}};
    reply.pieces = {{"event: segment\ndata: " + results(0.5, 0.5) + "\n\n"},
                    {"event: result\ndata: " + std::string(kResult) + "\n\n", 5ms}};
    return reply;
  });
  const auto noext = dir_.write_file("recording", std::string(1234, 'r'));
  auto stream = open(server.url("/v1"), wav_);
  ASSERT_TRUE(stream) << stream.error().to_string();
  EXPECT_EQ(drain(**stream), (std::vector<std::string>{"segment:0.500000", "result:done"}));  // 1 s of 2 s
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/listen");
  EXPECT_EQ(request.header("content-type"), "audio/wav");
  EXPECT_EQ(request.header("accept"), "text/event-stream");
  EXPECT_FALSE(request.header("authorization"));
  EXPECT_EQ(request.header("content-length"), std::to_string(std::filesystem::file_size(wav_)));

  auto raw = open(server.url(), noext);
  ASSERT_TRUE(raw);
  EXPECT_EQ(server.requests().at(1).header("content-type"), "audio/wav");
  EXPECT_EQ(server.requests().at(1).body, std::string(1234, 'r'));
}

TEST_F(WhisperCppRequest, StartFailures) {
  const std::pair<FakeReply, std::string> replies[] = {
      {{.status = 404, .body = std::string(100 * 1024, 'n')}, "unexpected response status 404 Not Found: nnn"},
      {{.status = 503}, "unexpected response status 503 Service Unavailable: "},
  };
  for (const auto& [reply, text] : replies) {
    LoopbackHttpServer server({}, [&](const RecordedRequest&) { return reply; });
    auto stream = open(server.url(), wav_);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().to_string().rfind(text, 0), 0u) << stream.error().to_string().substr(0, 100);
    const std::size_t expected = reply.status == 404 ? 65536 + std::string("\n[response body truncated]").size() : 0;
    EXPECT_EQ(stream.error().body.size(), expected);
  }
  LoopbackHttpServer empty({}, [](const RecordedRequest&) { return FakeReply{}; });
  auto ended = open(empty.url(), wav_);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(drain(**ended).empty());

  auto missing = open(empty.url(), dir_.path() / "missing.wav");
  EXPECT_EQ(missing.error().to_string(), "audio processing error: failed to open file: No such file or directory");
  auto bad = open("http://[bad", wav_);
  EXPECT_EQ(bad.error().to_string(), "audio processing error: invalid api_base URL");
  EXPECT_EQ(empty.requests().size(), 1u);
  auto unreachable = open("http://127.0.0.1:9", wav_);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, SttClientError::Kind::Http);
}

TEST_F(WhisperCppRequest, AServerThatTakesTheUploadAndNeverAnswersFailsAfterThirtySeconds) {
  LoopbackHttpServer server({}, [](const RecordedRequest&) { return FakeReply{.stall = true}; });
  async::testing::PausedClock paused;
  std::atomic<bool> done = false;
  std::thread advancer([&] {
    for (int i = 0; i < 4000 && !done; ++i) {
      if (!server.requests().empty()) async::Clock::global().advance(1s);
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto start = async::Clock::global().now();
  auto stream = open(server.url(), wav_);
  const auto waited = async::Clock::global().now() - start;
  done = true;
  advancer.join();
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().to_string(), "http request timed out: no reply within the reply limit");
  EXPECT_GE(waited, 30s);  // the reply limit's text, not the idle limit's
}

}  // namespace
