#pragma once
// A provider record written back as JSON text, for the `raw` of what is made from it.
#include <string>

#include <json/write.hpp>

namespace calendar::detail {

template <class Record>
std::string raw_text(const Record& record) {
  std::string out;
  out.reserve(128);
  json::to_text_into(out, record);
  return out;
}

}  // namespace calendar::detail
