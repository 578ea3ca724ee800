#include "query_runner.hpp"

#include "gram_ranking.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace search_plugin {

namespace {

using Result = std::expected<IndexHits, SearchIndexError>;

constexpr int kSnippetTokens = 24;
// The excerpt around a short substring (LIKE) match, in code points before and after its start.
constexpr std::size_t kExcerptBefore = 16;
constexpr std::size_t kExcerptAfter = 40;
constexpr std::string_view kEllipsis = "…";

// The columns of `documents` and `grams`.
constexpr int kTitle = 0, kBody = 1;

struct Row {
  std::int64_t rowid = 0;
  IndexHit hit;
  Ranges title_ranges;
  bool has_excerpt = false;
  bool highlighted = false;  // title_ranges and the excerpt came with the row
  double rank = 0;
};

bool filters_types(const CompiledQuery& query) { return query.entity_types.size() < 3; }

// The filters on `e` (entries), their parameters from `first_param`.
std::string filters_sql(const CompiledQuery& query, int first_param) {
  std::string sql;
  if (filters_types(query)) {
    sql += " AND e.entity_type IN (";
    for (std::size_t i = 0; i < query.entity_types.size(); ++i)
      sql += (i ? ", ?" : "?") + std::to_string(first_param + static_cast<int>(i));
    sql += ")";
  }
  const int next = first_param + 3;
  if (query.created_from) sql += " AND e.created_at >= ?" + std::to_string(next);
  if (query.created_to) sql += " AND e.created_at < ?" + std::to_string(next + 1);
  return sql;
}

void bind_filters(db_core::Statement& stmt, const CompiledQuery& query, int first_param) {
  if (filters_types(query))
    for (std::size_t i = 0; i < query.entity_types.size(); ++i)
      (void)stmt.bind_text(first_param + static_cast<int>(i), query.entity_types[i]);
  if (query.created_from) (void)stmt.bind_text(first_param + 3, *query.created_from);
  if (query.created_to) (void)stmt.bind_text(first_param + 4, *query.created_to);
}

constexpr int kLikeParam = 6;
int match_filter_param(const CompiledQuery& query) {
  return kLikeParam + static_cast<int>(query.like_patterns.size());
}

// The number of documents and of their trigrams, after the filters' five parameters.
int totals_param(const CompiledQuery& query) { return match_filter_param(query) + 5; }

// ?1 limit, ?2 offset, ?3 the index of the last row wanted (offset + limit), ?4 the word expression,
// ?5 the gram expression, the LIKE patterns from ?6, then the filters, then the library's totals.
//
// A document's score is the sum of its parts' BM25. The rows are first ranked by score alone, and
// only those scoring at least as well as the last row wanted are ordered with their ties.
std::string match_sql(const CompiledQuery& query) {
  std::vector<std::string> parts;
  if (!query.word_expression.empty())
    parts.push_back("SELECT rowid, bm25(documents, 5.0, 1.0) FROM documents WHERE documents MATCH ?4");
  if (!query.gram_expression.empty())
    parts.push_back(std::string("SELECT rowid, ") + kLibraryBm25 + "(grams, ?" + std::to_string(totals_param(query)) +
                    ", ?" + std::to_string(totals_param(query) + 1) + ", 5.0, 1.0) FROM grams WHERE grams MATCH ?5");
  for (std::size_t i = 0; i < query.like_patterns.size(); ++i) {
    const auto param = "?" + std::to_string(kLikeParam + static_cast<int>(i));
    parts.push_back("SELECT rowid, 0.0 FROM grams WHERE title LIKE " + param + " ESCAPE '\\' OR body LIKE " + param +
                    " ESCAPE '\\'");
  }
  // Each part materialised: bm25() is refused once SQLite flattens its query into the aggregate.
  std::string sql = "WITH ";
  for (std::size_t i = 0; i < parts.size(); ++i)
    sql += "p" + std::to_string(i) + "(rowid, score) AS MATERIALIZED (" + parts[i] + "), ";
  if (parts.size() == 1) {
    sql += "matched AS (SELECT rowid, score FROM p0)";
  } else {
    sql += "parts AS (";
    for (std::size_t i = 0; i < parts.size(); ++i) sql += (i ? " UNION ALL SELECT * FROM p" : "SELECT * FROM p") + std::to_string(i);
    sql += "), matched AS (SELECT rowid, sum(score) AS score FROM parts GROUP BY rowid";
    if (query.match == SearchMatch::all) sql += " HAVING count(*) = " + std::to_string(parts.size());
    sql += ")";
  }
  sql += ", filtered AS MATERIALIZED (SELECT m.rowid, m.score FROM matched m";
  if (query.has_filters()) sql += " CROSS JOIN entries e ON e.id = m.rowid";
  sql += " WHERE 1" + filters_sql(query, match_filter_param(query)) + ")";
  sql += ", boundary AS (SELECT score FROM filtered ORDER BY score LIMIT 1 OFFSET ?3)"
         " SELECT f.rowid, e.entity_type, e.entity_id, e.created_at, -f.score, d.title"
         " FROM filtered f CROSS JOIN entries e ON e.id = f.rowid CROSS JOIN documents d ON d.rowid = f.rowid"
         " WHERE f.score <= coalesce((SELECT score FROM boundary), f.score)"
         " ORDER BY f.score, e.created_at DESC, e.entity_id, e.entity_type LIMIT ?1 OFFSET ?2";
  return sql;
}

// The page is chosen from entries alone (by their index), and only its rows' titles are read.
std::string listing_sql(const CompiledQuery& query) {
  return "WITH page AS MATERIALIZED (SELECT e.id, e.entity_type, e.entity_id, e.created_at FROM entries e WHERE 1" +
         filters_sql(query, 3) +
         " ORDER BY e.created_at DESC, e.entity_id, e.entity_type LIMIT ?1 OFFSET ?2)"
         " SELECT p.id, p.entity_type, p.entity_id, p.created_at, 0.0, d.title FROM page p"
         " CROSS JOIN documents d ON d.rowid = p.id ORDER BY p.created_at DESC, p.entity_id, p.entity_type";
}

// What the trigram ranking counts: every document of the index and their trigrams.
struct LibraryTotals {
  std::int64_t documents = 0;
  std::int64_t gram_tokens = 0;
};

std::expected<LibraryTotals, db_core::Error> library_totals(db_core::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT count(*), coalesce(sum(gram_tokens), 0) FROM entries");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  LibraryTotals totals{stmt->column_int64(0), stmt->column_int64(1)};
  stmt->reset();
  return totals;
}

std::expected<std::vector<Row>, db_core::Error> read_rows(db_core::Connection& conn, const CompiledQuery& query) {
  const bool listing = query.lists_by_date();
  auto stmt = conn.prepare_cached(listing ? listing_sql(query) : match_sql(query));
  if (!stmt) return std::unexpected(stmt.error());
  (void)stmt->bind_int64(1, static_cast<std::int64_t>(query.limit + 1));
  (void)stmt->bind_int64(2, static_cast<std::int64_t>(query.offset));
  if (listing) {
    bind_filters(*stmt, query, 3);
  } else {
    (void)stmt->bind_int64(3, static_cast<std::int64_t>(query.offset + query.limit));
    if (!query.word_expression.empty()) (void)stmt->bind_text(4, query.word_expression);
    if (!query.gram_expression.empty()) {
      (void)stmt->bind_text(5, query.gram_expression);
      auto totals = library_totals(conn);
      if (!totals) return std::unexpected(totals.error());
      (void)stmt->bind_int64(totals_param(query), totals->documents);
      (void)stmt->bind_int64(totals_param(query) + 1, totals->gram_tokens);
    }
    for (std::size_t i = 0; i < query.like_patterns.size(); ++i)
      (void)stmt->bind_text(kLikeParam + static_cast<int>(i), query.like_patterns[i]);
    bind_filters(*stmt, query, match_filter_param(query));
  }
  std::vector<Row> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    Row out;
    out.rowid = stmt->column_int64(0);
    out.hit.key = {stmt->column_text(1), stmt->column_text(2)};
    out.hit.created_at = stmt->column_text(3);
    out.hit.score = static_cast<float>(stmt->column_double(4));
    out.hit.title = {{stmt->column_text(5), false}};
    rows.push_back(std::move(out));
  }
}

// The title's matches and the excerpt from highlight() and snippet() of `table`, when the row
// matches `expression` there.
std::expected<void, db_core::Error> highlight_from(db_core::Connection& conn, Row& row, std::string_view table,
                                                   std::string_view expression, int title_column, int body_column) {
  const std::string sql = std::string("SELECT highlight(") + std::string(table) + ", " + std::to_string(title_column) +
                          ", ?3, ?4), snippet(" + std::string(table) + ", " + std::to_string(body_column) +
                          ", ?3, ?4, ?5, " + std::to_string(kSnippetTokens) + ") FROM " + std::string(table) +
                          " WHERE " + std::string(table) + " MATCH ?1 AND rowid = ?2";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  (void)stmt->bind_text(1, expression);
  (void)stmt->bind_int64(2, row.rowid);
  (void)stmt->bind_text(3, kMatchStart);
  (void)stmt->bind_text(4, kMatchEnd);
  (void)stmt->bind_text(5, kEllipsis);
  auto found = stmt->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  auto [title, ranges] = read_marked(stmt->column_text(0));
  row.title_ranges.insert(row.title_ranges.end(), ranges.begin(), ranges.end());
  if (!row.has_excerpt) {
    auto [excerpt, excerpt_ranges] = read_marked(stmt->column_text(1));
    row.hit.excerpt = to_parts(excerpt, std::move(excerpt_ranges));
    row.has_excerpt = true;
  }
  return {};
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `term` occurs in `text`, ignoring the case of ASCII letters as LIKE does.
Ranges occurrences(std::string_view text, std::string_view term) {
  Ranges found;
  if (term.empty()) return found;
  for (std::size_t i = 0; i + term.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; same && j < term.size(); ++j) same = ascii_lower(text[i + j]) == ascii_lower(term[j]);
    if (same) {
      found.emplace_back(i, i + term.size());
      i += term.size() - 1;
    }
  }
  return found;
}

// The byte offset `count` code points before (negative) or after `from`, stopping at the text's ends.
std::size_t step_code_points(std::string_view text, std::size_t from, std::ptrdiff_t count) {
  std::size_t at = from;
  for (; count > 0 && at < text.size(); --count) at += base::decode_utf8(text.substr(at)).length;
  for (; count < 0 && at > 0; ++count) {
    --at;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  }
  return std::min(at, text.size());
}

// Short substrings have no engine highlight: their matches are found in the stored title and body.
std::expected<void, db_core::Error> highlight_substrings(db_core::Connection& conn, Row& row,
                                                         const std::vector<QueryTerm>& terms) {
  auto stmt = conn.prepare_cached("SELECT title, body FROM documents WHERE rowid = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  (void)stmt->bind_int64(1, row.rowid);
  auto found = stmt->step();
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  const auto title = stmt->column_text(0);
  const auto body = stmt->column_text(1);
  Ranges body_ranges;
  for (const auto& term : terms) {
    if (!term.substring) continue;
    auto in_title = occurrences(title, term.text);
    row.title_ranges.insert(row.title_ranges.end(), in_title.begin(), in_title.end());
    auto in_body = occurrences(body, term.text);
    body_ranges.insert(body_ranges.end(), in_body.begin(), in_body.end());
  }
  if (row.has_excerpt) return {};
  // Without a match in the body, its beginning (as snippet() gives it).
  const auto first =
      body_ranges.empty() ? 0 : std::min_element(body_ranges.begin(), body_ranges.end())->first;
  const auto from = step_code_points(body, first, -static_cast<std::ptrdiff_t>(kExcerptBefore));
  const auto to = step_code_points(body, first, static_cast<std::ptrdiff_t>(kExcerptAfter));
  Ranges window;
  for (auto [a, b] : body_ranges)
    if (a >= from && b <= to) window.emplace_back(a - from, b - from);
  auto parts = to_parts(std::string_view(body).substr(from, to - from), std::move(window));
  if (from > 0) parts.insert(parts.begin(), {std::string(kEllipsis), false});
  if (to < body.size()) parts.push_back({std::string(kEllipsis), false});
  row.hit.excerpt = std::move(parts);
  row.has_excerpt = true;
  return {};
}

std::expected<void, db_core::Error> add_highlights(db_core::Connection& conn, Row& row, const CompiledQuery& query) {
  if (!query.word_expression.empty())
    if (auto done = highlight_from(conn, row, "documents", query.word_expression, kTitle, kBody); !done)
      return done;
  if (!query.gram_expression.empty())
    if (auto done = highlight_from(conn, row, "grams", query.gram_expression, kTitle, kBody); !done)
      return done;
  if (!query.like_patterns.empty())
    if (auto done = highlight_substrings(conn, row, query.terms); !done) return done;
  return {};
}

std::expected<void, db_core::Error> finish_highlights(db_core::Connection& conn, Row& row, const CompiledQuery& query) {
  if (!row.highlighted)
    if (auto done = add_highlights(conn, row, query); !done) return done;
  row.hit.title = to_parts(row.hit.title.front().text, std::move(row.title_ranges));
  return {};
}

// The one table whose MATCH decides the query: words alone, or substrings of three characters or
// more alone. Other queries combine parts (match_sql).
std::optional<std::string> single_table(const CompiledQuery& query) {
  if (!query.like_patterns.empty()) return std::nullopt;
  if (query.gram_expression.empty()) return std::string("documents");
  if (query.word_expression.empty()) return std::string("grams");
  return std::nullopt;
}

// ?1 the expression, ?2-?4 the markers and the ellipsis, ?5 the ranking, the filters from ?6. The engine ranks the
// matches itself (ORDER BY rank) in one pass over the index and keeps each match's positions, so the
// highlights of the rows read come from that pass rather than from a lookup per hit, which would
// expand a prefix again. The filters need only `entries`.
std::string ranked_sql(const std::string& table, const CompiledQuery& query, bool with_highlights) {
  std::string sql = "SELECT rowid, rank";
  if (with_highlights)
    sql += ", highlight(" + table + ", " + std::to_string(kTitle) + ", ?2, ?3), snippet(" + table + ", " +
           std::to_string(kBody) + ", ?2, ?3, ?4, " + std::to_string(kSnippetTokens) + ")";
  sql += " FROM " + table + " WHERE " + table + " MATCH ?1 AND rank MATCH ?5";
  if (query.has_filters()) sql += " AND +rowid IN (SELECT e.id FROM entries e WHERE 1" + filters_sql(query, 6) + ")";
  return sql + " ORDER BY rank";
}

// Steps `sql` (?1 a rowid) for each of `rows` and hands `read` the statement and whether it found a row.
template <class Read>
std::expected<void, db_core::Error> look_up_each(db_core::Connection& conn, std::string_view sql, std::vector<Row>& rows,
                                                 Read read) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  for (auto& row : rows) {
    stmt->reset();
    (void)stmt->bind_int64(1, row.rowid);
    auto found = stmt->step();
    if (!found) return std::unexpected(found.error());
    read(*stmt, row, *found);
  }
  stmt->reset();
  return {};
}

// The rows of a single-table query as match_sql orders them: read in rank order until the last row
// wanted and its ties are in, then ordered by score, newest first, id. The first page comes with its
// highlights; a later one gets them row by row.
std::expected<std::vector<Row>, db_core::Error> read_ranked_rows(db_core::Connection& conn, const CompiledQuery& query,
                                                                 const std::string& table) {
  const bool with_highlights = query.offset == 0;
  std::vector<Row> rows;
  {
    auto stmt = conn.prepare_cached(ranked_sql(table, query, with_highlights));
    if (!stmt) return std::unexpected(stmt.error());
    (void)stmt->bind_text(1, table == "grams" ? query.gram_expression : query.word_expression);
    if (with_highlights) {
      (void)stmt->bind_text(2, kMatchStart);
      (void)stmt->bind_text(3, kMatchEnd);
      (void)stmt->bind_text(4, kEllipsis);
    }
    std::string ranking = "bm25(5.0, 1.0)";
    if (table == "grams") {
      auto totals = library_totals(conn);
      if (!totals) return std::unexpected(totals.error());
      ranking = std::string(kLibraryBm25) + "(" + std::to_string(totals->documents) + ", " +
                std::to_string(totals->gram_tokens) + ", 5.0, 1.0)";
    }
    (void)stmt->bind_text(5, ranking);
    if (query.has_filters()) bind_filters(*stmt, query, 6);
    const std::size_t wanted = query.offset + query.limit + 1;
    for (;;) {
      auto found = stmt->step();
      if (!found) return std::unexpected(found.error());
      if (!*found) break;
      const double rank = stmt->column_double(1);
      if (rows.size() >= wanted && rank > rows[wanted - 1].rank) break;
      Row row;
      row.rowid = stmt->column_int64(0);
      row.rank = rank;
      if (with_highlights) {
        auto [title, ranges] = read_marked(stmt->column_text(2));
        row.hit.title = {{std::move(title), false}};
        row.title_ranges = std::move(ranges);
        auto [excerpt, excerpt_ranges] = read_marked(stmt->column_text(3));
        row.hit.excerpt = to_parts(excerpt, std::move(excerpt_ranges));
        row.has_excerpt = row.highlighted = true;
      }
      rows.push_back(std::move(row));
    }
  }
  auto keys = look_up_each(conn, "SELECT entity_type, entity_id, created_at FROM entries WHERE id = ?1", rows,
                           [](db_core::Statement& entry, Row& row, bool found) {
                             if (!found) return;
                             row.hit.key = {entry.column_text(0), entry.column_text(1)};
                             row.hit.created_at = entry.column_text(2);
                             row.hit.score = static_cast<float>(-row.rank);
                           });
  if (!keys) return std::unexpected(keys.error());
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.hit.created_at != b.hit.created_at) return a.hit.created_at > b.hit.created_at;
    if (a.hit.key.entity_id != b.hit.key.entity_id) return a.hit.key.entity_id < b.hit.key.entity_id;
    return a.hit.key.entity_type < b.hit.key.entity_type;
  });
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(query.offset, rows.size())));
  if (rows.size() > query.limit + 1) rows.resize(query.limit + 1);
  if (with_highlights) return rows;
  auto titles = look_up_each(conn, "SELECT title FROM documents WHERE rowid = ?1", rows,
                             [](db_core::Statement& title, Row& row, bool found) {
                               row.hit.title = {{found ? title.column_text(0) : std::string(), false}};
                             });
  if (!titles) return std::unexpected(titles.error());
  return rows;
}

}  // namespace

Result run_query(db_core::Connection& conn, const CompiledQuery& query) {
  const auto deadline = std::chrono::steady_clock::now() + query.time_limit;
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  conn.set_progress_check([deadline, timed_out] {
    if (std::chrono::steady_clock::now() < deadline) return false;
    timed_out->store(true);
    return true;
  });
  auto failed = [&](const db_core::Error& error) -> Result {
    conn.clear_progress_check();
    if (timed_out->load()) return std::unexpected(SearchIndexError{kSearchTimeout});
    return std::unexpected(SearchIndexError{error});
  };

  const auto table = query.lists_by_date() ? std::nullopt : single_table(query);
  auto rows = table ? read_ranked_rows(conn, query, *table) : read_rows(conn, query);
  if (!rows) return failed(rows.error());
  IndexHits hits;
  hits.has_more = rows->size() > query.limit;
  if (hits.has_more) rows->resize(query.limit);
  for (auto& row : *rows) {
    if (query.lists_by_date()) row.hit.title = to_parts(row.hit.title.front().text, {});
    else if (auto done = finish_highlights(conn, row, query); !done) return failed(done.error());
    hits.hits.push_back(std::move(row.hit));
  }
  conn.clear_progress_check();
  return hits;
}

}  // namespace search_plugin
