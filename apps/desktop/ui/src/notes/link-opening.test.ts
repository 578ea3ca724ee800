import { describe, expect, it, vi } from "vitest";
import { installLinkOpening } from "./link-opening";

type Listener = (event: { target: unknown; button?: number; preventDefault(): void }) => void;

function clickOn(attributes: Record<string, string> | null, button = 0) {
  let listener: Listener | null = null;
  const open = vi.fn(async () => null);
  installLinkOpening({ addEventListener: (_type, l) => (listener = l), removeEventListener: () => {} }, open);
  const anchor = attributes && { getAttribute: (name: string) => attributes[name] ?? null };
  const preventDefault = vi.fn();
  listener!({ target: { closest: () => anchor }, button, preventDefault });
  return { open, prevented: preventDefault.mock.calls.length > 0 };
}

describe("links in notes", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["  mailto:ana@example.com ", "mailto:ana@example.com"],
    ["http://intranet/x", "http://intranet/x"],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["/app/settings", null],
  ])("%s opens %s through the opener, and the window never follows it", (href, opened) => {
    const { open, prevented } = clickOn({ href });
    expect(prevented).toBe(true);
    expect(open.mock.calls).toEqual(opened === null ? [] : [[opened]]);
  });

  it("leaves mention links, other buttons and clicks outside links alone", () => {
    for (const [attributes, button] of [[{ href: "#", "data-mention": "true" }, 0], [{ href: "https://example.com" }, 1], [null, 0]] as const) {
      const { open, prevented } = clickOn(attributes, button);
      expect([open.mock.calls.length, prevented]).toEqual([0, false]);
    }
  });
});
