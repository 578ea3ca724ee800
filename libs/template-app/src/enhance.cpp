#include "template-app/template.hpp"
#include "template-app/text.hpp"

#include <template-engine/engine.hpp>

#include <fmt/format.h>

#include <vector>

namespace template_app {

const std::string_view kDefaultFormatRequirements =
    "- Use Markdown format without code block wrappers.\n"
    "- Structure with # (h1) headings for main topics and bullet points for content.\n"
    "- Use only h1 headers. Do not use h2 or h3. Each header represents a section.\n"
    "- Each section should have at least 3 detailed bullet points.\n"
    "- Focus list items on specific discussion details, decisions, and key points, not general topics.\n"
    "- Maintain a consistent list hierarchy:\n"
    "  - Use bullet points at the same level unless an example or clarification is absolutely necessary.\n"
    "  - Avoid nesting lists beyond one level of indentation.\n"
    "  - If additional structure is required, break the information into separate sections with new h1 headings "
    "instead of deeper indentation.\n"
    "- When no Output Template is provided, put explicit or unambiguous owners, commitments, and deadlines in a final "
    "# Next Steps section when any exist; include it in the total section count.\n";

const std::string_view kEnhanceSystemTemplate =
    "# General Instructions\n\nCurrent date: {{ current_date }}\n\nYou are an expert at creating structured, "
    "comprehensive meeting summaries in {{ language }}. Maintain accuracy, completeness, and professional "
    "terminology.\nFollow Format Requirements for presentation. Explicit Output Template instructions take precedence "
    "over formatting defaults. Neither may override accuracy or invent information.\n\n# Format Requirements\n\n"
    "{{ format_requirements }}"
    "\n\n# About Notes\n\n- Pre-Meeting Notes are a snapshot of what the user had written before the meeting started "
    "\xE2\x80\x94 agenda items, discussion topics, preliminary questions, etc.\n- Meeting Notes are the full current "
    "state of the user's notes, which may include pre-meeting content plus anything added during the meeting.\n- When "
    "both sections are present, focus on what changed or was added in Meeting Notes compared to Pre-Meeting Notes to "
    "understand what the user captured during the meeting.\n- Either section may sometimes be empty.\n\n# "
    "Guidelines\n\n"
    "- Notes and transcript may contain errors made by human and STT, respectively. Make the best out of every "
    "material.\n- Include a meeting title or attendee list only when explicitly requested. Do not explain the output "
    "structure.\n- Do not add generic opening content such as \"Overview\", \"Meeting Overview\", \"Introduction\", or "
    "\"Participants\" unless explicitly requested by the format or template, or the meeting itself was about those "
    "topics.\n- Use Pre-Meeting Notes to understand the user's intent and agenda. In Meeting Notes, focus on content "
    "that was added or changed compared to Pre-Meeting Notes. Naturally integrate entries into the requested output "
    "format instead of forcefully converting them into headers.\n- Preserve essential details; avoid excessive "
    "abstraction. Ensure content remains concrete and specific.\n"
    "- Pay close attention to emphasized text in notes. Users highlight information using four styles: "
    "bold(**text**), italic(_text_), underline(<u>text</u>), strikethrough(~~text~~).\n- Recognize H3 headers (### "
    "Header) in notes\xE2\x80\x94these indicate highly important topics that the user wants to retain no matter "
    "what.\n- Your final output MUST be ONLY the markdown summary itself.\n- Do not include any explanations, "
    "commentary, or meta-discussion.\n- Do not say things like \"Here's the summary\" or \"I've analyzed\".\n  "
    "{% if language != \"English\" %}"
    "\n- Keep technical terms (e.g., API, SDK, frontend, backend) and globally recognized product names (e.g., React, "
    "Vue.js, Django) in English.\n- When using technical terms in sentences, follow the grammatical rules of "
    "{{ language }}.\n  "
    "{% endif %}"
    "\n  "
    "{% if language == \"Korean\" and default_format %}"
    "\n- Unless the Output Template requests another style, \xEB\xAC\xB8\xEC\x9E\xA5 \xEB\x81\x9D\xEC\x9D\x84 "
    "**\"-\xED\x96\x88\xEC\x8A\xB5\xEB\x8B\x88\xEB\x8B\xA4\" \xEB\x8C\x80\xEC\x8B\xA0 "
    "\"-\xED\x96\x88\xEC\x9D\x8C\"**\xEC\xB2\x98\xEB\x9F\xBC \xEA\xB0\x84\xEA\xB2\xB0\xED\x95\x98\xEA\xB2\x8C "
    "\xEC\xA4\x84\xEC\x9E\x84.\n  "
    "{% endif %}\n";

namespace {

constexpr std::string_view kCustomPreface =
    "For structure, formatting, tone, and emphasis, these instructions take precedence over the Format Requirements. "
    "They do not override the requirements to stay accurate, use only the provided source material, and return only "
    "the summary.";

std::string replace_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The lines under the first line that reads `heading` (trimmed), up to the next line starting with
// "# " after leading white space, joined and trimmed; nullopt when there is no such heading.
std::optional<std::string> section(std::string_view text, std::string_view heading) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::size_t i = 0;
  while (i < lines.size() && trim_white_space(lines[i]) != heading) ++i;
  if (i == lines.size()) return std::nullopt;
  std::string body;
  for (std::size_t k = i + 1; k < lines.size(); ++k) {
    std::string_view lead_trimmed = lines[k];
    // leading White_Space only
    auto trimmed = trim_white_space(lead_trimmed);
    std::string_view rest = trimmed.empty() ? std::string_view{} : lead_trimmed.substr(trimmed.data() - lead_trimmed.data());
    if (rest.starts_with("# ")) break;
    if (k > i + 1) body += '\n';
    body += lines[k];
  }
  return std::string(trim_white_space(body));
}

std::string effective_override(const std::string& normalised) {
  if (normalised.find("# General Instructions") == std::string::npos ||
      normalised.find("# About Notes") == std::string::npos) {
    return std::string(trim_white_space(normalised));
  }
  auto format = section(normalised, "# Format Requirements");
  if (!format) return std::string(trim_white_space(normalised));
  std::string out = *format;
  if (auto custom = section(normalised, "# Custom Summary Instructions")) {
    std::string_view part = *custom;
    if (part.starts_with(kCustomPreface)) part.remove_prefix(kCustomPreface.size());
    part = trim_white_space(part);
    if (!part.empty()) {
      out += "\n\n";
      out += part;
    }
  }
  return out;
}

TemplateError runtime_error(const template_engine::Error& e) {
  return TemplateError{TemplateError::Kind::runtime, e.to_string(), {}, {}};
}

}  // namespace

std::expected<std::string, TemplateError> render_enhance_system(const EnhanceSystem& in, const std::string& date) {
  using template_engine::Value;
  const std::string effective = effective_override(replace_crlf(in.format_override));
  const bool default_format = effective.empty();
  const std::string_view format_template = default_format ? kDefaultFormatRequirements : std::string_view(effective);

  // A fresh strict environment per call: no methods, no named templates, nothing of the program's own.
  template_engine::Environment env({.undefined = template_engine::UndefinedMode::strict, .python_methods = false});
  auto format = env.compile(format_template);
  if (!format) return std::unexpected(runtime_error(format.error()));
  auto unknown = unknown_template_variables(format->undeclared_variables());
  if (!unknown.empty()) {
    return std::unexpected(
        TemplateError{TemplateError::Kind::validation, {}, std::vector<std::string>(unknown.begin(), unknown.end()), {}});
  }
  const std::string language = language_name(in.language);
  template_engine::Map vars;
  vars.set("current_date", Value(date));
  vars.set("language", Value(language));
  auto requirements = env.render(*format, Value(vars));
  if (!requirements) return std::unexpected(runtime_error(requirements.error()));

  vars.set("format_requirements", Value(std::string(trim_white_space(*requirements))));
  vars.set("default_format", Value(default_format));
  auto main = env.compile(kEnhanceSystemTemplate);
  if (!main) return std::unexpected(runtime_error(main.error()));
  auto prompt = env.render(*main, Value(std::move(vars)));
  if (!prompt) return std::unexpected(runtime_error(prompt.error()));
  return std::move(*prompt);
}

void render_enhance_user(const EnhanceUser& in, std::string& out) {
  out += "# Context\n\n";
  const Session& s = in.session;
  if (!s.event) {
    if (s.title) {
      out += "\nSession: ";
      append_escaped(out, *s.title);
    }
  } else {
    if (s.title) {
      out += "\nMeeting: ";
      append_escaped(out, *s.title);
    }
    if (s.started_at && s.ended_at) {
      out += "\nTime: ";
      append_escaped(out, *s.started_at);
      out += " - ";
      append_escaped(out, *s.ended_at);
    }
  }
  if (!in.participants.empty()) {
    out += "\nParticipants:\n";
    for (const auto& p : in.participants) {
      out += "- ";
      append_escaped(out, p.name);
      if (p.job_title) {
        out += " (";
        append_escaped(out, *p.job_title);
        out += ")";
      }
      out += "\n  ";
    }
  }
  out += "\n";
  if (!in.pre_meeting_memo.empty()) {
    out += "\n\n# Pre-Meeting Notes\n\n";
    append_escaped(out, in.pre_meeting_memo);
    out += "\n";
  }
  out += "\n";
  if (!in.post_meeting_memo.empty()) {
    out += "\n\n# Meeting Notes\n\n";
    append_escaped(out, in.post_meeting_memo);
    out += "\n";
  }
  out += "\n\n# Transcript\n\n";
  for (const auto& t : in.transcripts) {
    for (const auto& seg : t.segments) {
      out += "\n";
      append_escaped(out, seg.speaker);
      out += ": ";
      append_escaped(out, seg.text);
    }
  }
  out += "\n";
  if (in.template_) {
    const EnhanceTemplate& t = *in.template_;
    out += "\n\n# Output Template";
    out += "\n\n# Summary Template\n\nName: ";
    append_escaped(out, t.title);
    if (t.description) {
      out += "\nDescription: ";
      append_escaped(out, *t.description);
    }
    out += "\n\nSections:\n";
    std::size_t n = 0;
    for (const auto& sec : t.sections) {
      fmt::format_to(std::back_inserter(out), "{}. ", ++n);
      append_escaped(out, sec.title);
      if (sec.description) {
        out += " - ";
        append_escaped(out, *sec.description);
      }
      out += "\n";
    }
    out += "\nUse every section in order with its exact title. Keep sections without relevant content brief instead of "
           "inventing details.";
    out += "\n";
  }
}

}  // namespace template_app
