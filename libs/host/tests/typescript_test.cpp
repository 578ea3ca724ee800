#include "host/app.hpp"
#include "host/typescript.hpp"

#include <gtest/gtest.h>

namespace {
enum class Anchor { top_right, center };
struct Frame {
  double width;
};
constexpr auto json_schema(json::tag<Anchor>) {
  return json::string_enum<Anchor>({{"TopRight", Anchor::top_right}, {"Center", Anchor::center}});
}
constexpr auto json_schema(json::tag<Frame>) { return json::record<Frame>("Frame", json::field("width", &Frame::width)); }
}  // namespace

template <>
struct host::Describe<Anchor> {
  static TypeDesc describe(TypeRegistry& types) { return types.add({"Anchor", StringEnum{{"TopRight", "Center"}}}); }
};
template <>
struct host::Describe<Frame> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"Frame",
                      Record{{{"width", host::describe<double>(types)},
                              {"maxWidth", host::describe<std::optional<std::uint32_t>>(types), true}}},
                      "A window frame."});
  }
};

namespace host {
namespace {

TEST(TypeScriptBindings, AreGeneratedFromTheDescriptors) {
  CommandTable windows;
  windows
      .add("window_set_frame", {"anchor", "frame", "request_id"},
           [](const Call&, Anchor, Frame, std::optional<std::string>) {}, "Moves a window.")
      .add("frames", {"on_event"},
           [](const Call&, Channel) -> Task<std::vector<std::optional<Frame>>> { co_return std::vector<std::optional<Frame>>{}; })
      .event(Event<Frame>{"frame-changed", ""});
  CommandTable app;
  app.add("get_env", {"key"}, [](const Call&, std::string key) { return key; });

  Builder builder;
  builder.invoke_handler(std::move(app)).plugin(Plugin{.name = "windows", .commands = std::move(windows)});
  EXPECT_EQ(typescript_bindings(builder.descriptors()),
            R"(// Generated from the host's command and event descriptors. Do not edit by hand.
import { invoke, typedEvent, Channel } from "./bridge";

export type Anchor = "TopRight" | "Center";

/** A window frame. */
export type Frame = {
  width: number;
  maxWidth?: number | null;
};

export const appCommands = {
  getEnv: (key: string): Promise<string> => invoke<string>("get_env", { key }),
};

export const windowsCommands = {
  /** Moves a window. */
  windowSetFrame: (anchor: Anchor, frame: Frame, requestId: string | null): Promise<null> => invoke<null>("plugin:windows|window_set_frame", { anchor, frame, requestId }),
  frames: (onEvent: Channel<unknown>): Promise<(Frame | null)[]> => invoke<(Frame | null)[]>("plugin:windows|frames", { onEvent }),
};

export const windowsEvents = {
  frameChanged: typedEvent<Frame>("frame-changed"),
};
)");
}

TEST(TypeScriptBindings, ReservedWordsBecomeOtherParameterNames) {
  CommandTable table;
  table.add("open_package", {"package"}, [](const Call&, std::string) {});
  Builder builder;
  builder.plugin(Plugin{.name = "db", .commands = std::move(table)});
  EXPECT_NE(typescript_bindings(builder.descriptors())
                .find(R"(openPackage: (package_: string): Promise<null> => invoke<null>("plugin:db|open_package", { package: package_ }),)"),
            std::string::npos);
}

TEST(TypeScriptBindings, DeclaredErrorsBecomeResults) {
  CommandTable table;
  table.add("plain", {}, [](const Call&) -> Task<std::expected<int, std::string>> { co_return 1; });
  table.declare_error_types()
      .add("open_url", {"url"}, [](const Call&, std::string) -> Task<std::expected<std::nullptr_t, std::string>> {
        co_return nullptr;
      })
      .add("ping", {}, [](const Call&) {});
  Builder builder;
  builder.plugin(Plugin{.name = "opener", .commands = std::move(table)});
  const auto text = typescript_bindings(builder.descriptors());
  EXPECT_NE(text.find(R"(export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };)"), std::string::npos);
  EXPECT_NE(text.find(R"(  openUrl: async (url: string): Promise<Result<null, string>> => {
    try {
      return { status: "ok", data: await invoke<null>("plugin:opener|open_url", { url }) };
    } catch (e) {
      if (typeof e === "string") return { status: "error", error: e };
      throw e;
    }
  },
)"),
            std::string::npos)
      << text;
  // A command without an error result, and one added before the declaration, keep the plain form.
  EXPECT_NE(text.find(R"(ping: (): Promise<null> => invoke<null>("plugin:opener|ping", {}),)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(plain: (): Promise<number> => invoke<number>("plugin:opener|plain", {}),)"), std::string::npos) << text;
}

}  // namespace
}  // namespace host
