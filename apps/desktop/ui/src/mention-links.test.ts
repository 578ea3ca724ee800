import { describe, expect, it } from "vitest";
import { installMentionNavigation } from "./mention-links";

function container() {
  let listener: ((event: { target: unknown; preventDefault(): void }) => void) | null = null;
  return {
    addEventListener: (_: "click", l: typeof listener) => void (listener = l),
    removeEventListener: () => void (listener = null),
    click(target: unknown) {
      let prevented = false;
      listener?.({ target, preventDefault: () => void (prevented = true) });
      return prevented;
    },
  };
}

const mention = (attributes: Record<string, string>) => ({
  closest: (selector: string) =>
    selector === 'a[data-mention="true"]' ? { getAttribute: (name: string) => attributes[name] ?? null } : null,
});

describe("installMentionNavigation", () => {
  it("opens the mention's route and leaves other clicks alone", () => {
    const root = container();
    const paths: string[] = [];
    const remove = installMentionNavigation(root, (path) => paths.push(path));

    expect(root.click(mention({ "data-type": "human", "data-id": "a:b" }))).toBe(true);
    expect(root.click({ closest: () => null })).toBe(false);
    expect(root.click("text node")).toBe(false);
    expect(paths).toEqual(["/app/human/a:b"]);

    remove();
    expect(root.click(mention({ "data-type": "human", "data-id": "1" }))).toBe(false);
  });
});
