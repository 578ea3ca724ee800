// The file choosers' requests as the back end's "dialog" plugin reads them, and their answers.
import { beforeEach, describe, expect, it, vi } from "vitest";

const sent = vi.hoisted(() => [] as { cmd: string; args: unknown }[]);
const answers = vi.hoisted(() => [] as (string | null)[]);
vi.mock("./bridge", () => ({
  invoke: (cmd: string, args: unknown) => {
    sent.push({ cmd, args });
    return Promise.resolve(answers.shift() ?? null);
  },
  typedEvent: (name: string) => Object.assign(() => () => {}, { eventName: name }),
  Channel: class {},
}));

import { openFileDialog, saveFileDialog } from "./dialogs";

describe("file dialogs", () => {
  beforeEach(() => {
    sent.length = 0;
    answers.length = 0;
  });

  it("send their options under `options` and answer the chosen path or null", async () => {
    answers.push("/home/u/talk.wav", null);
    const audio = { name: "Audio", extensions: ["wav", "mp3"] };
    await expect(openFileDialog({ title: "Import recording", filters: [audio] })).resolves.toBe("/home/u/talk.wav");
    await expect(saveFileDialog({ defaultPath: "/home/u/Weekly.pdf" })).resolves.toBeNull();
    await expect(openFileDialog()).resolves.toBeNull();
    expect(sent).toEqual([
      { cmd: "plugin:dialog|open", args: { options: { title: "Import recording", filters: [audio] } } },
      { cmd: "plugin:dialog|save", args: { options: { defaultPath: "/home/u/Weekly.pdf" } } },
      { cmd: "plugin:dialog|open", args: { options: {} } },
    ]);
  });
});
