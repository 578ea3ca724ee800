import { describe, expect, it } from "vitest";
import { coalescePerFrame } from "./frame-coalescer";

describe("coalescePerFrame", () => {
  it("paints the latest value once per frame", () => {
    const frames: (() => void)[] = [];
    const painted: number[] = [];
    const push = coalescePerFrame<number>((value) => painted.push(value), (paint) => frames.push(paint));
    push(1);
    push(2);
    push(3);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    expect(painted).toEqual([3]);
    push(4);
    frames.shift()!();
    expect(painted).toEqual([3, 4]);
  });
});
