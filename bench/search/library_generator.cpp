#include "library_generator.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace search_bench {

namespace {

// English words, roughly most frequent first: the head of the Zipf ranking.
constexpr const char* kEnglish = R"(
the and to of a i that you it in we is this so for be on have with they not are do just what was
but like think yeah know can there if at all about one get going or out people right would he my
me will up our an as them then more really time because go from when how which some no also do
now need want us by very make could actually work here see those way say these other well team
thing things good lot where been project why much new look okay into next week any maybe sure
something first even back data let should only over said year customer before other still sales
product meeting call update plan question point need talk review different kind today feel idea
part problem start help issue same change around last number every process able already many
little again quite take give company year going market budget numbers feature release client
schedule scheduled scheduling confidence confident confirm confirmed configuration conference
confidential conflict connect context contract control cost course create current deal decision
design details development discuss document done early email end engineering example experience
fact feedback figure follow forward goal group happen hard high important information interesting
keep last launch least level list long mean move name open order pay place possible price pretty
priority quarter quick real reason report research result risk role run second send service set
share side small sort space specific stage step strategy support system target task term test
through together tool track try understand usage user value version view whole within without
word write account action agenda agreement analysis answer approach area assume away base basically
big board bring build business case certain chance check clear close comes coming compare complete
concern consider continue conversation copy correct couple cover critical date deadline demo
department depend describe difference direction easy effort else enough entire especially estimate
event exactly expect explain extra fair fast final finance find fine fix focus full fund future
general great growth guess half handle head hear hire hold hope huge impact improve include
increase initial instead integration internal invoice job large later lead learn legal less light
limit live local lower main manage manager marketing matter metric middle mind minute model money
month morning mostly network note offer office option original outcome owner page partner pending
percent person phase pick pipeline pitch policy position power present pressure process progress
proposal provide pull push quality range rate rather reach ready recent record reduce region
relationship remember request require resource response rest revenue roadmap alignment quarterly
room rule safe save scale scope security seem sense serious session setup short show sign simple
single site slide solution soon source speak spend staff standard state status stay stuff success
suggest summary survey switch table technical template thanks third ticket timeline topic total
training transfer trial true turn type unless upgrade urgent vendor video visit wait wanted warm
weekly wide window winter worry worth yesterday zone
)";

// Han and kana words for the few notes written in Chinese or Japanese.
constexpr const char* kChinese[] = {"会议", "预算", "讨论", "决定", "项目", "进度", "客户", "报告", "计划", "时间表"};
constexpr const char* kJapanese[] = {"会議", "予算", "議論", "決定", "プロジェクト", "進捗", "顧客", "報告", "計画", "スケジュール"};

constexpr std::size_t kMadeUpWords = 40000;

std::string made_up_word(std::mt19937_64& random) {
  static constexpr const char* consonants = "bcdfghklmnprstvz";
  static constexpr const char* vowels = "aeiou";
  std::string word;
  const int syllables = 2 + static_cast<int>(random() % 3);
  for (int s = 0; s < syllables; ++s) {
    word += consonants[random() % 16];
    word += vowels[random() % 5];
  }
  return word;
}

std::size_t in_range(std::mt19937_64& random, std::size_t low, std::size_t high) {
  return low + static_cast<std::size_t>(random() % (high - low + 1));
}

std::string iso_time(std::int64_t seconds_since_2025) {
  // 2025-01-01T00:00:00Z is 1735689600 seconds after the epoch.
  const std::time_t t = static_cast<std::time_t>(1735689600 + seconds_since_2025);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

void expect(const std::expected<void, db_core::Error>& done, const char* what) {
  if (!done) throw std::runtime_error(std::string(what) + ": " + done.error().to_string());
}

}  // namespace

Vocabulary::Vocabulary() {
  std::istringstream english(kEnglish);
  for (std::string word; english >> word;)
    if (std::find(words_.begin(), words_.end(), word) == words_.end()) words_.push_back(word);
  std::mt19937_64 make(7);
  while (words_.size() < kMadeUpWords) words_.push_back(made_up_word(make));
  double total = 0;
  for (std::size_t rank = 1; rank <= words_.size(); ++rank)
    cumulative_.push_back(total += 1.0 / static_cast<double>(rank));
  for (auto& weight : cumulative_) weight /= total;
}

std::size_t Vocabulary::draw(std::mt19937_64& random) const {
  const double u = std::uniform_real_distribution<double>(0, 1)(random);
  const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
  return std::min(static_cast<std::size_t>(at), words_.size() - 1);
}

std::size_t generate_library(db_core::Connection& conn, const LibraryOptions& options) {
  const Vocabulary vocabulary;
  std::mt19937_64 random(options.seed);
  expect(conn.execute("PRAGMA synchronous = OFF"), "pragma");

  auto session = conn.prepare("INSERT INTO sessions (id, title, created_at, updated_at) VALUES (?1, ?2, ?3, ?3)");
  auto note = conn.prepare(
      "INSERT INTO session_documents (id, session_id, body_format, body, created_at, updated_at)"
      " VALUES (?1, ?2, 'markdown', ?3, ?4, ?4)");
  auto transcript = conn.prepare(
      "INSERT INTO transcripts (id, session_id, started_at_ms, words_json, created_at, updated_at)"
      " VALUES (?1, ?2, 0, ?3, ?4, ?4)");
  if (!session || !note || !transcript) throw std::runtime_error("preparing the library's statements");

  const std::int64_t two_years = 2 * 365 * 86400;
  std::size_t words_written = 0;
  auto text_of = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += ' ';
      out += vocabulary.word(vocabulary.draw(random));
    }
    words_written += count;
    return out;
  };

  expect(conn.execute("BEGIN"), "begin");
  for (std::size_t i = 0; i < options.sessions; ++i) {
    const std::string id = "s" + std::to_string(i);
    const auto created = iso_time(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(two_years)));

    std::string title = text_of(in_range(random, 3, 6));
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));

    std::string body;
    if (i % 250 == 125) {
      const bool chinese = (i / 250) % 2 == 0;
      for (std::size_t w = in_range(random, 40, 120); w > 0; --w) body += (chinese ? kChinese : kJapanese)[random() % 10];
    } else {
      body = text_of(in_range(random, 150, 600));
    }

    const std::size_t spoken = in_range(random, 1500, 6500);
    const std::size_t planted_at = random() % 100 < 3 ? random() % spoken : spoken;
    std::string words = "[";
    char timing[96];
    for (std::size_t w = 0, ms = 0; w < spoken; ++w, ms += 350) {
      std::string text = vocabulary.word(vocabulary.draw(random));
      if (w == planted_at) text = kPlantedPhrase;
      std::snprintf(timing, sizeof timing, "\",\"start_ms\":%zu,\"end_ms\":%zu,\"channel\":%zu,\"speaker\":null,\"metadata\":{}}",
                    ms, ms + 300, w % 2);
      if (w) words += ',';
      words += "{\"id\":\"w" + std::to_string(w) + "\",\"text\":\" " + text + timing;
    }
    words += ']';
    words_written += spoken;

    session->reset();
    note->reset();
    transcript->reset();
    (void)session->bind_text(1, id);
    (void)session->bind_text(2, title);
    (void)session->bind_text(3, created);
    expect(session->run(), "session");
    (void)note->bind_text(1, "n" + std::to_string(i));
    (void)note->bind_text(2, id);
    (void)note->bind_text(3, body);
    (void)note->bind_text(4, created);
    expect(note->run(), "note");
    (void)transcript->bind_text(1, "t" + std::to_string(i));
    (void)transcript->bind_text(2, id);
    (void)transcript->bind_text(3, words);
    (void)transcript->bind_text(4, created);
    expect(transcript->run(), "transcript");
    if (i % 200 == 199) {
      expect(conn.execute("COMMIT"), "commit");
      expect(conn.execute("BEGIN"), "begin");
    }
  }
  expect(conn.execute("COMMIT"), "commit");
  return words_written;
}

}  // namespace search_bench
