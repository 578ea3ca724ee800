#include "template-app/prompts.hpp"

namespace template_app {

void render_event_contact_system(std::string& out) {
  out +=
      "# General Instructions\n\nExtract contacts from calendar event metadata.\n\n# Rules\n\n- Return only people who "
      "likely attended the meeting and should be added to contacts.\n- Prefer matching hinted names to candidate "
      "participant emails.\n- Exclude the organizer, current user, meeting platforms, bots, companies, URLs, and "
      "labels.\n- If unsure, return an empty contacts array.\n\n# Format Requirements\n\nReturn only valid JSON "
      "matching this shape:\n\n```json\n{\n  \"contacts\": [\n    {\n      \"name\": \"Full Name\",\n      \"email\": "
      "\"person@example.com\",\n      \"companyName\": \"Company\"\n    }\n  ]\n}\n```\n\nUse `null` for `email` when "
      "the event identifies the person but no candidate email matches. Use `null` for `companyName` when no company "
      "is clear. Infer obvious company names from non-personal email domains, for example `nika@velbrook.com` means "
      "`Velbrook`. Use `{\"contacts\":[]}` when no contact should be extracted.";
}

// Values are written as received: this prompt escapes nothing.
void render_event_contact_user(const EventContactUser& in, std::string& out) {
  out += "# Event Metadata";
  if (in.title) {
    out += "\n\nTitle: ";
    out += *in.title;
  }
  if (in.description) {
    out += "\n\nDescription:\n";
    out += *in.description;
  }
  out += "\n\n# Candidate Participant Emails\n\n";
  if (in.candidates.empty()) out += "- (none)\n";
  for (const auto& c : in.candidates) {
    out += "-";
    if (c.name) {
      out += ' ';
      out += *c.name;
    } else {
      out += " (no name)";
    }
    out += " <";
    out += c.email ? *c.email : "no email";
    out += ">";
    if (c.is_current_user || c.is_organizer) {
      out += " (";
      if (c.is_current_user) out += "current user";
      if (c.is_current_user && c.is_organizer) out += ", ";
      if (c.is_organizer) out += "organizer";
      out += ")";
    }
    out += '\n';
  }
  out += "Extract contacts from this event.";
}

}  // namespace template_app
