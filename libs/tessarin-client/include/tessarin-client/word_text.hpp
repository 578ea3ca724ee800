#pragma once
// The plain text of a transcribed word, for the file adapters whose provider words carry their
// punctuation.
#include <string>
#include <string_view>

namespace tessarin_client {

// The token without its leading and trailing ASCII punctuation (the 32 marks from "!" to "/", ":" to
// "@", "[" to "`" and "{" to "~"); the token unchanged when nothing would remain. White space,
// letters, digits and other punctuation stay.
std::string word_text_without_edge_punctuation(std::string_view token);

}  // namespace tessarin_client
