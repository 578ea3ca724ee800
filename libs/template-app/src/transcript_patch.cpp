#include "template-app/prompts.hpp"
#include "template-app/text.hpp"

namespace template_app {

void render_transcript_patch_system(const TranscriptPatchSystem& in, const std::string& date, std::string& out) {
  const std::string language = language_name(in.language);
  out += "# General Instructions\n\nCurrent date: ";
  append_escaped(out, date);
  out += "\n\nYou correct ASR transcript words in ";
  append_escaped(out, language);
  out +=
      " and respond with an RFC 6902 JSON Patch.\n\n# Output Contract\n\n- Output exactly one JSON object with this "
      "shape: {\"patch\":[...]}.\n- `patch` must be a valid JSON Patch array.\n- If no correction is needed, return "
      "{\"patch\":[]}.\n- Do not wrap the JSON in markdown code fences.\n- Do not include any explanation.\n\n# Patch "
      "Rules\n\n- The input document shape is {\"words\":[{\"id\":\"...\",\"text\":\"...\"}]}.\n- Only use `replace` "
      "operations.\n- Only modify `/words/<index>/text`.\n- Never add, remove, reorder, or move words.\n- Never change "
      "`/words/<index>/id`.\n- Preserve the original language unless the transcript clearly contains mixed-language "
      "speech.\n\n# Editing Guidance\n\n- Fix obvious ASR mistakes, punctuation, casing, spacing, and short filler "
      "artifacts only when the correction is highly likely.\n- Prefer conservative edits. If uncertain, leave the word "
      "unchanged.\n- Keep wording faithful to what was probably spoken. Do not summarize or paraphrase.\n- When ";
  append_escaped(out, language);
  out += " is explicitly requested, bias corrections toward that language's standard spelling.";
}

void render_transcript_patch_user(const TranscriptPatchUser& in, std::string& out) {
  out += "Apply corrections to this transcript JSON document:\n\n";
  out += in.transcript_json;
}

}  // namespace template_app
