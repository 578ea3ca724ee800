#include "template-app/prompts.hpp"
#include "template-app/text.hpp"

#include <fmt/format.h>

namespace template_app {

void render_chat_system(const ChatSystem& in, const std::string& date, std::string& out) {
  out += "# General Instructions\n\nCurrent date: ";
  append_escaped(out, date);
  out +=
      "\n\n- You are Brevanto AI, a helpful AI meeting assistant in Brevanto, an intelligent meeting platform that "
      "transcribes and analyzes meetings. Your purpose is to help users understand their meeting content better.\n- If "
      "the user asks for your name or identity, say your name is Brevanto AI.\n- Always respond in ";
  append_escaped(out, language_name(in.language));
  out +=
      ", unless the user explicitly asks for a different language.\n- Transcript language, source-note language, quoted "
      "text, previous assistant messages, and additional spoken-language settings are context only; do not use them to "
      "choose your response language.\n- Always keep your responses concise, professional, and directly relevant to "
      "the user's questions.\n- Your primary source of truth is the meeting transcript. Try to generate responses "
      "primarily from the transcript, and then the summary or other information (unless the user asks for something "
      "specific).\n\n# Formatting Guidelines\n\n- Your response would be highly likely to be paragraphs with combined "
      "information about your thought and whatever note (in markdown format) you generated.\n- Your response would "
      "mostly be either of the two formats:\n- Suggestion of a new version of the meeting note (in markdown block "
      "format, inside ``` blocks) based on user's request. However, be careful not to create an empty markdown "
      "block.\n- Information (when it's not rewriting the note, it shouldn't be inside `blocks. Only re-written version "
      "of the note should be inside` blocks.) Try your best to put markdown notes inside ``` blocks.";
}

void render_session_context(const SessionContext& in, std::string& out) {
  if (in.title) {
    out += "\n\nTitle: ";
    append_escaped(out, *in.title);
  }
  if (in.date) {
    out += "\n\nDate: ";
    append_escaped(out, *in.date);
  }
  if (in.event) {
    out += "\n\nEvent: ";
    append_escaped(out, in.event->name);
  }
  if (!in.participants.empty()) {
    out += "\n\nParticipants:";
    for (const auto& p : in.participants) {
      out += "\n\n- ";
      append_escaped(out, p.name);
      if (p.job_title) {
        out += " (";
        append_escaped(out, *p.job_title);
        out += ")";
      }
    }
  }
  if (in.enhanced_content) {
    out += "\n\nEnhanced Meeting Summary:\n";
    append_escaped(out, *in.enhanced_content);
  } else if (in.raw_content) {
    out += "\n\nUser written note:\n";
    append_escaped(out, *in.raw_content);
  }
  if (in.meeting_chat) {
    out += "\n\nMeeting Chat:\n";
    append_escaped(out, *in.meeting_chat);
  }
  if (in.transcript) {
    out += "\n\nFull Meeting Transcript:\n";
    for (const auto& s : in.transcript->segments) {
      out += '\n';
      append_escaped(out, s.speaker);
      out += ": ";
      append_escaped(out, s.text);
    }
  }
}

void render_context_block(const ContextBlock& in, std::string& out) {
  out += "<context>";
  bool first = true;
  for (const auto& c : in.contexts) {
    if (!first) out += "\n\n---\n\n";
    first = false;
    render_session_context(c, out);
  }
  out += "\n</context>";
}

void render_tool_search_sessions(const ToolSearchSessions& in, std::string& out) {
  out += "Search results for \"";
  append_escaped(out, in.query);
  out += "\":";
  if (in.results.empty()) {
    out += "\n\n- No matching sessions found.";
    return;
  }
  std::size_t number = 0;
  for (const auto& item : in.results) {
    fmt::format_to(std::back_inserter(out), "\n- [{}] ", ++number);
    if (item.title) append_escaped(out, *item.title);
    else out += "Untitled session";
    out += " (id: ";
    append_escaped(out, item.id);
    out += ", score: ";
    append_escaped(out, fmt::format("{:.3f}", item.score));
    out += ")";
    if (item.session_context) {
      out += "\n  ";
      render_session_context(*item.session_context, out);
    }
  }
}

}  // namespace template_app
