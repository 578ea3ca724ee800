#pragma once
// For the search tests: a query run on an index as the search command runs it, its hits as
// "type:id" texts.
#include <search-plugin/query_compiler.hpp>
#include <search-plugin/search_index.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace search_testing {

inline const search_plugin::TermSplitter& splitter() {
  static const auto instance = [] {
    auto opened = search_plugin::TermSplitter::open();
    if (!opened) throw std::runtime_error(opened.error());
    return std::move(*opened);
  }();
  return instance;
}

inline std::expected<search_plugin::IndexHits, std::string> run(const search_plugin::SearchIndex& index,
                                                                const search_plugin::SearchQuery& query) {
  auto compiled = search_plugin::compile_query(query, splitter());
  if (!compiled) return std::unexpected(compiled.error());
  auto hits = index.search(*compiled);
  if (!hits) return std::unexpected(hits.error().message);
  return std::move(*hits);
}

inline std::vector<std::string> ids(const search_plugin::SearchIndex& index, search_plugin::SearchQuery query) {
  auto hits = run(index, query);
  if (!hits) throw std::runtime_error(hits.error());
  std::vector<std::string> out;
  for (const auto& hit : hits->hits) out.push_back(hit.key.entity_type + ":" + hit.key.entity_id);
  return out;
}

// Every word must match; the last one also as a prefix unless the text ends in a space.
inline std::vector<std::string> ids(const search_plugin::SearchIndex& index, std::string text) {
  search_plugin::SearchQuery query;
  query.text = std::move(text);
  return ids(index, std::move(query));
}

}  // namespace search_testing
