#include "template-app/prompts.hpp"
#include "template-app/text.hpp"

namespace template_app {

void render_title_system(const TitleSystem& in, const std::string& date, std::string& out) {
  out += "# General Instructions\n\nCurrent date: ";
  append_escaped(out, date);
  out += "\n\n- You are a professional assistant that generates a perfect title for a meeting note, in ";
  append_escaped(out, language_name(in.language));
  out +=
      " language.\n\n# Format Requirements\n\n- Only output the title as plaintext, nothing else. No characters like "
      "*\"'([{}]):.\n- Never ask questions or request more information.\n- If the note is empty or has no meaningful "
      "content, output exactly: <EMPTY>";
}

void render_title_user(const TitleUser& in, std::string& out) {
  out += "<note>\n";
  append_escaped(out, in.enhanced_note);
  out += "\n</note>\n\nNow, give me SUPER CONCISE title for above note. Only about the topic of the meeting.";
}

}  // namespace template_app
