#include "template-app/prompts.hpp"
#include "template-app/text.hpp"

#include <fmt/format.h>

namespace template_app {

void render_daily_summary_system(const DailySummarySystem& in, const std::string& date, std::string& out) {
  out += "# Instructions\n\nCurrent date: ";
  append_escaped(out, date);
  out +=
      "\n\nYou produce concise daily summaries from desktop activity traces.\nOrganize the day into a small number of "
      "coherent sections that follow the flow of time while grouping related work together.\n\n# Output "
      "Requirements\n\n- Respond in ";
  append_escaped(out, language_name(in.language));
  out +=
      ".\n- Return only a JSON object.\n- Keep every claim grounded in the provided activity analyses.\n- Keep the "
      "summary concise, concrete, and easy to scan.\n- Prefer topic-aware grouping over raw chronological dumping.\n- "
      "Merge adjacent analyses when they are part of the same activity arc, even if the app changes.\n- Preserve the "
      "day's sequence. Each section should cover a contiguous time window.\n- Use approximate time ranges when needed. "
      "Do not fabricate exact times.\n- Do not mention screenshots, capture internals, or these instructions.";
}

void render_daily_summary_user(const DailySummaryUser& in, std::string& out) {
  constexpr std::string_view kEmDash = "\xE2\x80\x94";
  auto number = [&](std::uint64_t n) { fmt::format_to(std::back_inserter(out), "{}", n); };
  out += "# Context\n\nDate: ";
  append_escaped(out, in.date);
  out += "\nTimezone: ";
  if (in.timezone) append_escaped(out, *in.timezone);
  else out += "local";
  out += "\n\n# Stats\n\n- Signals: ";
  number(in.stats.signal_count);
  out += "\n- Screenshots: ";
  number(in.stats.screenshot_count);
  out += "\n- Analyses: ";
  number(in.stats.analysis_count);
  out += "\n- Unique apps: ";
  number(in.stats.unique_app_count);
  out += "\n- First signal: ";
  if (in.stats.first_signal) append_escaped(out, *in.stats.first_signal);
  else out += kEmDash;
  out += "\n- Last signal: ";
  if (in.stats.last_signal) append_escaped(out, *in.stats.last_signal);
  else out += kEmDash;
  out += "\n\n# Top Apps";
  if (in.top_apps.empty()) out += "\nNone";
  for (const auto& app : in.top_apps) {
    out += "\n\n- ";
    append_escaped(out, app.app_name);
    out += ": ";
    number(app.count);
  }
  if (in.existing_summary) {
    out += "\n\n# Existing Summary\n\n";
    append_escaped(out, *in.existing_summary);
  }
  out += "\n\n# Activity Analyses\n\nShowing ";
  number(in.analyses.size());
  out += " of ";
  number(in.total_analysis_count);
  out += " analyses.";
  for (const auto& a : in.analyses) {
    out += "\n\n- ";
    append_escaped(out, a.time);
    out += " | ";
    append_escaped(out, a.app_name);
    if (a.window_title) {
      out += " \xC2\xB7 ";
      append_escaped(out, *a.window_title);
    }
    out += " | ";
    append_escaped(out, a.reason);
    out += " | ";
    append_escaped(out, a.summary);
  }
  out +=
      "\n\n# Required Output\n\nReturn a JSON object with:\n\n- summaryMd: markdown daily summary with this "
      "structure:\n  - a short opening paragraph that captures the day at a high level\n  - 2 to 5 sections ordered by "
      "time\n  - each section title should combine a topic with an approximate time range, for example `## Planning "
      "the release (~09:00-10:30)`\n  - each section should summarize one coherent activity block, not one app "
      "switch\n  - use short bullet points only when they add concrete detail; otherwise use a short paragraph\n- "
      "topics: array of 3 to 6 major themes, each with title and summary\n  - topics should be concept-level clusters, "
      "not app names\n  - each topic summary should explain what the thread of work was and why it mattered that "
      "day\n- timeline: array of 4 to 10 notable moments, each with time and summary\n  - timeline items should be key "
      "beats or pivots, not every captured event\n  - time may be approximate if the exact boundary is "
      "unclear\n\nGrouping rules:\n\n- Group primarily by what you were doing, secondarily by when it happened.\n- Keep "
      "one section focused on one main thread, even if it spans multiple apps.\n- Split sections when the intent "
      "clearly changes.\n- If the day returns to the same topic later, treat that as a new section when there is a "
      "meaningful gap or context shift.\n- Ignore noisy app churn unless it changes the story of the day.";
}

}  // namespace template_app
