#pragma once
// CommonMark documents as cmark-gfm's core parser reads them (no extensions, default options).
#include <cmark-gfm.h>

#include <memory>
#include <string_view>

namespace export_core::detail {

using CommonmarkNode = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;
using CommonmarkIterator = std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)>;

inline CommonmarkNode parse_commonmark(std::string_view markdown) {
  std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                      &cmark_parser_free);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  return CommonmarkNode(cmark_parser_finish(parser.get()), &cmark_node_free);
}

inline CommonmarkIterator iterate(const CommonmarkNode& document) {
  return CommonmarkIterator(cmark_iter_new(document.get()), &cmark_iter_free);
}

}  // namespace export_core::detail
