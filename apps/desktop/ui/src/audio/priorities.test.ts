import { describe, expect, it } from "vitest";
import type { AudioDevice } from "../bindings";
import { keyMove, moveEntry, priorityList } from "./priorities";

const device = (id: string, isDefault = false): AudioDevice => ({ id, name: id.toUpperCase(), direction: "Input", transport_type: "Usb", is_default: isDefault });

describe("priorityList", () => {
  it("puts saved devices first, keeps a vanished one in its place, and appends new ones as listed", () => {
    const list = priorityList([device("desk"), device("usb", true), device("new")], ["usb", "headset", "desk", "usb"]);
    expect(list).toEqual([
      { id: "usb", name: "USB", connected: true, isDefault: true },
      { id: "headset", name: "headset", connected: false, isDefault: false },
      { id: "desk", name: "DESK", connected: true, isDefault: false },
      { id: "new", name: "NEW", connected: true, isDefault: false },
    ]);
  });
});

describe("reordering by keyboard", () => {
  it.each([
    ["Alt+Down moves one place down", "ArrowDown", true, 1, ["a", "c", "b", "d"]],
    ["Alt+Up moves one place up", "ArrowUp", true, 1, ["b", "a", "c", "d"]],
    ["Alt+Home moves to the top", "Home", true, 2, ["c", "a", "b", "d"]],
    ["Alt+End moves to the bottom", "End", true, 0, ["b", "c", "d", "a"]],
    ["Alt+Up on the first stays", "ArrowUp", true, 0, ["a", "b", "c", "d"]],
    ["Alt+Down on the last stays", "ArrowDown", true, 3, ["a", "b", "c", "d"]],
  ])("%s", (_, key, alt, index, expected) => {
    const list = ["a", "b", "c", "d"];
    const to = keyMove(key, alt, index, list.length);
    expect(to).not.toBeNull();
    expect(moveEntry(list, index, to!)).toEqual(expected);
  });

  it("leaves plain arrows to focus movement", () => {
    expect(keyMove("ArrowDown", false, 0, 3)).toBeNull();
    expect(keyMove("x", true, 0, 3)).toBeNull();
  });
});
