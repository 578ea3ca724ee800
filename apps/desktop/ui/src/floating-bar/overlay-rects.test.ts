import { describe, expect, it } from "vitest";
import type { OverlayBound } from "../bindings";
import { OverlayRects } from "./overlay-rects";

function recorder({ failSet = false } = {}) {
  const calls: string[] = [];
  const rects = new OverlayRects({
    set: async (name, b) => {
      calls.push(`set ${name} ${b.x},${b.y},${b.width},${b.height}`);
      if (failSet) throw new Error("refused");
    },
    remove: async (name) => calls.push(`remove ${name}`),
    warn: () => undefined,
  });
  return { rects, calls };
}

const box = (x: number, width = 100): OverlayBound => ({ x, y: 25, width, height: 38 });
const settle = () => new Promise((done) => setTimeout(done));

describe("the floating bar's declared rectangles", () => {
  it("sends a rectangle only when it is new or changed, and removes only what was declared", () => {
    const { rects, calls } = recorder();
    rects.update("controls", box(4));
    rects.update("controls", box(4));
    rects.update("captions", null);
    rects.update("controls", box(4, 220));
    rects.update("captions", box(0, 300));
    rects.update("captions", null);
    rects.update("captions", null);
    expect(calls).toEqual(["set controls 4,25,100,38", "set controls 4,25,220,38", "set captions 0,25,300,38", "remove captions"]);
  });

  it("removes everything when the bar hides, and declares it again when it shows", () => {
    const { rects, calls } = recorder();
    rects.update("controls", box(4));
    rects.update("captions", box(0));
    rects.clear();
    rects.clear();
    rects.update("controls", box(4));
    expect(calls).toEqual(["set controls 4,25,100,38", "set captions 0,25,100,38", "remove controls", "remove captions", "set controls 4,25,100,38"]);
  });

  it("sends a refused rectangle again at the next update", async () => {
    const { rects, calls } = recorder({ failSet: true });
    rects.update("controls", box(4));
    await settle();
    rects.update("controls", box(4));
    rects.update("controls", null);
    await settle();
    expect(calls).toEqual(["set controls 4,25,100,38", "set controls 4,25,100,38", "remove controls"]);
  });
});
