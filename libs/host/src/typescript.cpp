#include "host/typescript.hpp"


#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <algorithm>

namespace host {

namespace {

std::string ts_type(const TypeDesc& type) {
  using K = TypeDesc::Kind;
  switch (type.kind) {
    case K::null: return "null";
    case K::boolean: return "boolean";
    case K::u32:
    case K::i32:
    case K::u64:
    case K::i64:
    case K::f64: return "number";
    case K::string: return "string";
    case K::json: return "unknown";
    case K::optional: return ts_type(type.items.at(0)) + " | null";
    case K::array: {
      auto item = ts_type(type.items.at(0));
      return item.find(' ') == std::string::npos ? item + "[]" : "(" + item + ")[]";
    }
    case K::channel: return "Channel<" + ts_type(type.items.at(0)) + ">";
    case K::named: return type.name;
    case K::map: return "Record<string, " + ts_type(type.items.at(0)) + ">";
  }
  return "unknown";
}

// A plugin's event is keyed by its own name, without the "plugin:<name>:" it travels under.
std::string_view event_key(std::string_view name) { return name.substr(name.rfind(':') + 1); }

std::string identifier(std::string_view name) {
  // JavaScript's reserved words, those of strict mode (the bindings are a module) included.
  static constexpr std::array<std::string_view, 45> kReserved{
      "await",   "break",     "case",      "catch",   "class",   "const",     "continue",   "debugger", "default",
      "delete",  "do",        "else",      "enum",    "export",  "extends",   "false",      "finally",  "for",
      "function", "if",       "implements", "import", "in",      "instanceof", "interface", "let",      "new",
      "null",    "package",   "private",   "protected", "public", "return",   "static",     "super",    "switch",
      "this",    "throw",     "true",      "try",     "typeof",  "var",       "void",       "while",    "with"};
  std::string camel;
  bool upper = false;
  for (char c : name) {
    if (c == '_' || c == '-') {
      upper = !camel.empty();
    } else {
      camel.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      upper = false;
    }
  }
  if (std::ranges::find(kReserved, camel) != kReserved.end()) camel += '_';
  return camel;
}

void write_docs(std::string& out, std::string_view docs, std::string_view indent) {
  if (!docs.empty()) out += fmt::format("{}/** {} */\n", indent, docs);
}

void write_named_type(std::string& out, const NamedType& type) {
  write_docs(out, type.docs, "");
  if (const auto* record = std::get_if<Record>(&type.shape)) {
    out += fmt::format("export type {} = {{\n", type.name);
    for (const auto& field : record->fields) {
      write_docs(out, field.docs, "  ");
      out += fmt::format("  {}{}: {};\n", field.name, field.optional ? "?" : "", ts_type(field.type));
    }
    out += "};\n\n";
  } else if (const auto* values = std::get_if<StringEnum>(&type.shape)) {
    std::string alternatives;
    for (const auto& value : values->values)
      alternatives += (alternatives.empty() ? "" : " | ") + nlohmann::json(value).dump();
    out += fmt::format("export type {} = {};\n\n", type.name, alternatives.empty() ? "never" : alternatives);
  } else if (const auto* variants = std::get_if<ExternalUnion>(&type.shape)) {
    std::string alternatives;
    for (const auto& [tag, payload] : variants->variants)
      alternatives += fmt::format("{}{{ {}: {} }}", alternatives.empty() ? "" : " | ", tag, ts_type(payload));
    out += fmt::format("export type {} = {};\n\n", type.name, alternatives.empty() ? "never" : alternatives);
  } else if (const auto* tagged = std::get_if<InternalUnion>(&type.shape)) {
    std::string alternatives;
    for (const auto& [name, fields] : tagged->variants) {
      std::string members = fmt::format("{}: {}", tagged->tag, nlohmann::json(name).dump());
      for (const auto& field : fields)
        members += fmt::format("; {}{}: {}", field.name, field.optional ? "?" : "", ts_type(field.type));
      alternatives += fmt::format("{}{{ {} }}", alternatives.empty() ? "" : " | ", members);
    }
    out += fmt::format("export type {} = {};\n\n", type.name, alternatives.empty() ? "never" : alternatives);
  } else {
    out += fmt::format("export type {} = {};\n\n", type.name, ts_type(std::get<Alias>(type.shape).target));
  }
}

void write_api(std::string& out, const ApiDescriptor& api) {
  const auto owner = api.plugin.empty() ? std::string("app") : identifier(api.plugin);
  if (!api.commands.empty()) {
    out += fmt::format("export const {}Commands = {{\n", owner);
    for (const auto& command : api.commands) {
      const auto addressed = api.plugin.empty() ? command.name : "plugin:" + api.plugin + "|" + command.name;
      std::string params;
      std::string args;
      for (const auto& arg : command.args) {
        const auto param = identifier(arg.key);
        params += fmt::format("{}{}: {}", params.empty() ? "" : ", ", param, ts_type(arg.type));
        args += fmt::format("{}{}", args.empty() ? "" : ", ", param == arg.key ? arg.key : arg.key + ": " + param);
      }
      const auto result = ts_type(command.result);
      write_docs(out, command.docs, "  ");
      const auto call = fmt::format("invoke<{}>({}, {{{}}})", result, nlohmann::json(addressed).dump(),
                                    args.empty() ? "" : " " + args + " ");
      if (command.error) {
        // A rejection with the command's error text becomes the error result; any other failure of the
        // call (a lost bridge) propagates.
        const auto error = ts_type(*command.error);
        out += fmt::format(
            "  {}: async ({}): Promise<Result<{}, {}>> => {{\n    try {{\n      return {{ status: \"ok\", data: await {} }};\n"
            "    }} catch (e) {{\n      if (typeof e === \"string\") return {{ status: \"error\", error: e }};\n      throw e;\n    }}\n  }},\n",
            identifier(command.name), params, result, error, call);
      } else {
        out += fmt::format("  {}: ({}): Promise<{}> => {},\n", identifier(command.name), params, result, call);
      }
    }
    out += "};\n\n";
  }
  if (!api.events.empty()) {
    out += fmt::format("export const {}Events = {{\n", owner);
    for (const auto& event : api.events) {
      const auto payload = ts_type(event.payload);
      write_docs(out, event.docs, "  ");
      out += fmt::format("  {}: typedEvent<{}>({}),\n", identifier(event_key(event.name)), payload,
                         nlohmann::json(event.name).dump());
    }
    out += "};\n\n";
  }
}

bool mentions_channel(const TypeDesc& type) {
  return type.kind == TypeDesc::Kind::channel || std::ranges::any_of(type.items, mentions_channel);
}

}  // namespace

std::string typescript_bindings(const AppDescriptors& descriptors, const TypeScriptOptions& options) {
  bool any_command = false, any_event = false, any_channel = false;
  auto note_channels = [&](const TypeDesc& type) { any_channel = any_channel || mentions_channel(type); };
  for (const auto& api : descriptors.apis) {
    any_command = any_command || !api.commands.empty();
    any_event = any_event || !api.events.empty();
    for (const auto& command : api.commands)
      for (const auto& arg : command.args) note_channels(arg.type);
  }
  std::vector<std::string> values;
  if (any_command) values.push_back("invoke");
  if (any_event) values.push_back("typedEvent");
  if (any_channel) values.push_back("Channel");

  const auto module = nlohmann::json(options.bridge_module).dump();
  std::string out = "// Generated from the host's command and event descriptors. Do not edit by hand.\n";
  if (!values.empty()) out += fmt::format("import {{ {} }} from {};\n", fmt::join(values, ", "), module);
  out += "\n";
  const bool any_error = std::ranges::any_of(descriptors.apis, [](const ApiDescriptor& api) {
    return std::ranges::any_of(api.commands, [](const CommandDescriptor& command) { return command.error.has_value(); });
  });
  if (any_error) out += "export type Result<T, E> = { status: \"ok\"; data: T } | { status: \"error\"; error: E };\n\n";
  for (const auto& type : descriptors.types.types()) write_named_type(out, type);
  for (const auto& api : descriptors.apis) write_api(out, api);
  while (out.ends_with("\n\n")) out.pop_back();
  return out;
}

}  // namespace host
