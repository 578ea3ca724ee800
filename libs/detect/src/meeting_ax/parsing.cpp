#include "detect/meeting_ax/parsing.hpp"

#include "detect/meeting_ax/labels.hpp"
#include "detect/meeting_ax/text.hpp"
#include "detect/meeting_ax/tree.hpp"

#include <base/utf8.hpp>

#include <algorithm>
#include <array>

namespace detect {

namespace {

constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
constexpr std::string_view kNarrowNoBreakSpace = "\xE2\x80\xAF";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string join(const std::vector<std::string_view>& pieces, std::size_t from, std::size_t to,
                 std::string_view separator) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += separator;
    out += pieces[i];
  }
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_text(text)); }

// An unsigned decimal of 0 to 255, optionally after one '+'.
std::optional<unsigned> clock_field(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return value;
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](auto ending) { return text.ends_with(ending); });
}

// The three conditions most layouts accept a message under.
std::optional<MessageParts> accepted(std::string body, std::string_view sender, std::string_view time) {
  if (body.empty() || !is_plausible_sender(sender) || is_chat_chrome(body)) return std::nullopt;
  return MessageParts{std::move(body), std::string(sender), trimmed(time), std::nullopt};
}

}  // namespace

std::string normalize_message_text(std::string_view text) {
  std::string spaced(text);
  replace_all(spaced, kNoBreakSpace, " ");
  replace_all(spaced, kNarrowNoBreakSpace, " ");
  const auto lines = split_lines_trimmed(spaced);
  return join(lines, 0, lines.size(), "\n");
}

bool is_clock_time(std::string_view text) {
  const auto lower = ascii_lower(trim_text(text));
  std::string_view rest = lower;
  const bool twelve_hour = rest.size() >= 3 && ends_with_any(rest, {" am", " pm"});
  if (twelve_hour) rest.remove_suffix(3);
  std::array<unsigned, 3> fields{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto colon = rest.find(':', start);
    if (count == fields.size()) return false;
    const auto field = clock_field(rest.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (!field) return false;
    fields[count++] = *field;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count < 2) return false;
  const bool hour_ok = twelve_hour ? (fields[0] >= 1 && fields[0] <= 12) : fields[0] <= 23;
  return hour_ok && fields[1] <= 59 && (count < 3 || fields[2] <= 59);
}

std::optional<std::pair<std::string, std::string>> split_trailing_time(std::string_view text) {
  const auto t = trim_text(text);
  std::size_t split = std::string_view::npos;
  if (t.size() >= 3 && ends_with_any(t, {" AM", " PM", " am", " pm"})) {
    if (t.size() > 3) split = t.rfind(' ', t.size() - 4);
  } else {
    split = t.rfind(' ');
  }
  if (split == std::string_view::npos) return std::nullopt;
  const auto time = t.substr(split + 1);
  if (!is_clock_time(time)) return std::nullopt;
  return std::pair{trimmed(t.substr(0, split)), trimmed(time)};
}

bool is_chat_chrome(std::string_view text) {
  static constexpr std::string_view kEquals[] = {"chat",
                                                 "send",
                                                 "meeting chat",
                                                 "send message",
                                                 "conversation",
                                                 "message list",
                                                 "new messages",
                                                 "send a message",
                                                 "type a message",
                                                 "message everyone",
                                                 "chat message list",
                                                 "type message here ..."};
  static constexpr std::string_view kPrefixes[] = {"type a message", "send a message", "type message here",
                                                   "message everyone", "continuous chat is turned off"};
  const auto lower = unicode_lower(text);
  return std::any_of(std::begin(kEquals), std::end(kEquals), [&](auto word) { return lower == word; }) ||
         std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](auto word) { return lower.starts_with(word); });
}

bool is_plausible_sender(std::string_view text) {
  const auto t = trim_text(text);
  if (t.empty() || t.find_first_of("\n\r") != std::string_view::npos) return false;
  std::size_t scalars = 0;
  for (std::size_t at = 0; at < t.size(); at += base::decode_utf8(t.substr(at)).length)
    if (++scalars > 120) return false;
  if (is_clock_time(t) || is_chat_chrome(t)) return false;
  const auto lower = ascii_lower(t);
  static constexpr std::string_view kProducts[] = {"zoom", "slack", "webex", "google meet", "microsoft teams"};
  static constexpr std::string_view kNotices[] = {"recording ", "meeting started", "meeting ended"};
  return std::none_of(std::begin(kProducts), std::end(kProducts), [&](auto word) { return lower == word; }) &&
         std::none_of(std::begin(kNotices), std::end(kNotices), [&](auto word) { return lower.starts_with(word); });
}

std::optional<MeetingChatDirection> direction_from_sender(MeetingPlatform platform,
                                                          const std::optional<std::string>& sender) {
  if ((platform != MeetingPlatform::Zoom && platform != MeetingPlatform::Webex) || !sender) return std::nullopt;
  const auto lower = unicode_lower(trim_text(*sender));
  if (lower == "me" || lower == "you" || lower.ends_with(" (you)")) return MeetingChatDirection::Outgoing;
  return MeetingChatDirection::Incoming;
}

std::optional<std::string> node_message_text(const AxNode& node) {
  if (node.editable || role_is(node, "AXTextArea") || role_is(node, "AXTextField")) return std::nullopt;
  if (role_is(node, "AXButton") || role_is(node, "AXMenuItem")) {
    const auto& search = node.search_text;
    auto has = [&](std::string_view word) { return search.find(word) != std::string::npos; };
    if (!has("conversation") && !has("message list") &&
        (has("send") || has("meeting chat") || has("open chat") || has("show chat") || has("show/hide thread") ||
         has(" chat")))
      return std::nullopt;
  }
  const std::optional<std::string>* source = nullptr;
  for (const auto* text : {&node.value, &node.name, &node.help}) {
    if (*text && !trim_text(**text).empty()) {
      source = text;
      break;
    }
  }
  if (!source) return std::nullopt;
  auto normalized = normalize_message_text(**source);
  if (normalized.size() < 2 || is_chat_chrome(normalized)) return std::nullopt;
  return normalized;
}

std::optional<MessageParts> parse_single_label_message(std::string_view text) {
  const auto normalized = normalize_message_text(text);
  const auto lines = split_lines_trimmed(normalized);
  if (lines.empty()) return std::nullopt;
  if (lines.size() == 1) {
    const auto line = lines[0];
    const auto last = line.rfind(", ");
    if (last == std::string_view::npos || !is_clock_time(line.substr(last + 2))) return std::nullopt;
    const auto first = line.substr(0, last).find(", ");
    if (first == std::string_view::npos) return std::nullopt;
    return accepted(trimmed(line.substr(first + 2, last - first - 2)), trim_text(line.substr(0, first)),
                    line.substr(last + 2));
  }
  if (auto head = split_trailing_time(lines[0]))
    return accepted(trimmed(join(lines, 1, lines.size(), "\n")), head->first, head->second);
  if (lines.size() < 3) return std::nullopt;
  if (is_clock_time(lines[1])) return accepted(trimmed(join(lines, 2, lines.size(), "\n")), lines[0], lines[1]);
  if (is_clock_time(lines.back()))
    return accepted(trimmed(join(lines, 1, lines.size() - 1, "\n")), lines[0], lines.back());
  return std::nullopt;
}

std::optional<MessageParts> parse_zoom_label(std::string_view text) {
  const auto normalized = normalize_message_text(text);
  const auto lines = split_lines_trimmed(normalized);
  if (lines.empty()) return std::nullopt;
  if (lines.size() == 1) {
    const auto line = lines[0];
    const auto first = line.find(", ");
    if (first == std::string_view::npos) return std::nullopt;
    const auto rest = line.substr(first + 2);
    const auto second = rest.find(", ");
    if (second != std::string_view::npos && is_clock_time(rest.substr(0, second))) {
      auto head = line.substr(0, first);
      if (auto to = head.find(" to "); to != std::string_view::npos) head = head.substr(0, to);
      return accepted(trimmed(rest.substr(second + 2)), trim_text(head), rest.substr(0, second));
    }
    const auto last = rest.rfind(", ");
    if (last == std::string_view::npos || !is_clock_time(rest.substr(last + 2))) return std::nullopt;
    const auto sender = trim_text(line.substr(0, first));
    auto body = trimmed(rest.substr(0, last));
    if (sender.empty() || body.empty()) return std::nullopt;
    return MessageParts{std::move(body), std::string(sender), trimmed(rest.substr(last + 2)), std::nullopt};
  }
  auto head = lines[0];
  if (!head.starts_with("From ")) return std::nullopt;
  while (head.starts_with("From ")) head.remove_prefix(5);
  head = trim_text(head);
  if (auto to = head.find(" to "); to != std::string_view::npos) head = trim_text(head.substr(0, to));
  std::optional<std::string> sender;
  if (!head.empty()) sender = std::string(head);
  std::optional<std::string> time;
  std::size_t body_from = 1;
  if (is_clock_time(lines[1])) {
    time = std::string(lines[1]);
    body_from = 2;
  }
  auto body = trimmed(join(lines, body_from, lines.size(), "\n"));
  if (body.empty()) return std::nullopt;
  return MessageParts{std::move(body), std::move(sender), std::move(time), std::nullopt};
}

std::optional<MessageParts> parse_teams_label(std::string_view text) {
  const auto normalized = normalize_message_text(text);
  if (normalized.find('\n') != std::string::npos) return std::nullopt;
  auto t = trim_text(normalized);
  while (t.ends_with('.')) t.remove_suffix(1);
  std::string head;
  std::string time;
  const auto today = t.rfind(" Today at ");
  if (today != std::string_view::npos && is_clock_time(t.substr(today + 10))) {
    head = std::string(t.substr(0, today));
    time = std::string(t.substr(today + 10));
  } else if (auto split = split_trailing_time(t)) {
    head = std::move(split->first);
    time = std::move(split->second);
  } else {
    return std::nullopt;
  }
  const auto sent = head.find(" Sent ");
  if (sent == std::string::npos) return std::nullopt;
  const auto sender = trim_text(std::string_view(head).substr(0, sent));
  auto body = head.substr(sent + 6);
  replace_all(body, " Link https://", " https://");
  replace_all(body, " Link http://", " http://");
  return accepted(trimmed(body), sender, time);
}

namespace {

// "edited", or a count and one of the words Slack appends after a message's time.
bool is_slack_decoration(std::string_view piece) {
  const auto lower = ascii_lower(trim_text(piece));
  if (lower == "edited") return true;
  const auto space = lower.find(' ');
  if (space == 0 || space == std::string::npos) return false;
  if (!std::all_of(lower.begin(), lower.begin() + static_cast<std::ptrdiff_t>(space),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  static constexpr std::string_view kWords[] = {"link",     "links",     "file",       "files",
                                                "reply",    "replies",   "reaction",   "reactions",
                                                "attachment", "attachments"};
  const auto word = std::string_view(lower).substr(space + 1);
  return std::any_of(std::begin(kWords), std::end(kWords), [&](auto w) { return word == w; });
}

std::optional<std::string> slack_tail_time(std::string_view tail) {
  const auto at = tail.rfind(" at ");
  if (at != std::string_view::npos && !trim_text(tail.substr(0, at)).empty()) return std::string(tail.substr(at + 4));
  const auto pieces = split_trimmed(tail, ". ");
  for (std::size_t i = 1; i < pieces.size(); ++i)
    if (!is_slack_decoration(pieces[i])) return std::nullopt;
  return std::string(pieces[0]);
}

}  // namespace

std::optional<MessageParts> parse_slack_label(std::string_view text) {
  const auto normalized = normalize_message_text(text);
  const auto lines = split_lines_trimmed(normalized);
  if (lines.empty()) return std::nullopt;
  if (lines.size() == 1) {
    auto line = trim_text(lines[0]);
    while (line.ends_with('.')) line.remove_suffix(1);
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const auto sender = trim_text(line.substr(0, colon));
    const auto rest = line.substr(colon + 2);
    for (auto at = rest.rfind(". "); at != std::string_view::npos; at = at == 0 ? std::string_view::npos : rest.rfind(". ", at - 1)) {
      auto body = trimmed(rest.substr(0, at));
      const auto time = slack_tail_time(trim_text(rest.substr(at + 2)));
      if (sender.empty() || body.empty() || !time || !is_clock_time(*time) || is_chat_chrome(body)) continue;
      return MessageParts{std::move(body), std::string(sender), trimmed(*time), std::nullopt};
    }
    return std::nullopt;
  }
  std::string sender;
  std::string time;
  std::size_t body_from = 0;
  if (auto head = split_trailing_time(lines[0])) {
    sender = std::move(head->first);
    time = std::move(head->second);
    body_from = 1;
  } else if (is_clock_time(lines[1])) {
    sender = std::string(lines[0]);
    time = std::string(lines[1]);
    body_from = 2;
  } else {
    return std::nullopt;
  }
  auto body = trimmed(join(lines, body_from, lines.size(), "\n"));
  if (body.empty() || is_chat_chrome(body)) return std::nullopt;
  std::optional<std::string> named;
  if (auto t = trim_text(sender); !t.empty()) named = std::string(t);
  return MessageParts{std::move(body), std::move(named), trimmed(time), std::nullopt};
}

std::optional<MessageParts> parse_webex_label(std::string_view text) {
  constexpr std::string_view kPrefix = "Message from ";
  const auto normalized = normalize_message_text(text);
  if (normalized.size() <= 12 || !normalized.starts_with(kPrefix)) return std::nullopt;
  const auto pieces = split_trimmed(std::string_view(normalized).substr(kPrefix.size()), ", ");
  const auto time = std::find_if(pieces.begin(), pieces.end(), [](auto piece) { return is_clock_time(piece); });
  if (time == pieces.end()) return std::nullopt;
  const auto at = static_cast<std::size_t>(time - pieces.begin());
  auto parts = accepted(trimmed(join(pieces, at + 1, pieces.size(), ", ")), pieces[0], *time);
  if (parts) parts->direction = direction_from_sender(MeetingPlatform::Webex, parts->sender);
  return parts;
}

}  // namespace detect
