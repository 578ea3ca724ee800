#include "template-app/prompts.hpp"
#include "template-app/text.hpp"

namespace template_app {

void render_activity_capture_system(const ActivityCaptureSystem& in, const std::string& date, std::string& out) {
  out += "# Instructions\n\nCurrent date: ";
  append_escaped(out, date);
  out += "\n\nYou analyze desktop screenshots and explain what the user is doing right now.\n\n# Output Requirements\n\n- Respond in ";
  append_escaped(out, language_name(in.language));
  out += ".\n- Use plain text only.\n- Write 1 short sentence, focusing on what user is doing.";
}

void render_activity_capture_user(std::string& out) {
  out += "Analyze the attached desktop screenshot.\nDescribe what is happening on screen right now. Use the screenshot "
         "as ground truth and treat the metadata as supporting context only.";
}

}  // namespace template_app
