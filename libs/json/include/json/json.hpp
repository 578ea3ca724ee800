#pragma once
// Strict JSON readers and writers for declared records, enums and unions.
//
//   auto word = json::from_text<Word>(R"({"text":"hi","startMs":5})");
//   if (!word) log(word.error().to_string());  // "missing field `x` at line 1 column 25"
//   std::string text = json::to_text(*word, {.pretty = true});
#include "json/codec.hpp"
#include "json/error.hpp"
#include "json/read.hpp"
#include "json/schema.hpp"
#include "json/write.hpp"
