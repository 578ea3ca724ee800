import { afterEach, describe, expect, it, vi } from "vitest";
import { touchesFolderMaterials, touchesSessionAttachments, touchesSessionRecording, VaultFileChanges } from "./file-changes";

const ID = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
const OTHER = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";

describe("which views a changed path touches", () => {
  // [path, attachments of ID, recording of ID, materials of "Work/Q1"]
  it.each([
    [`sessions/${ID}/attachments/photo.png`, true, false, false],
    [`sessions/Work/${ID}/attachments/photo.png`, true, false, false],
    [`sessions/${ID}/audio.mp3`, false, true, false],
    [`sessions/${ID}/audio_mic.wav`, false, false, false],
    [`sessions/${ID}/attachments/audio.mp3`, true, false, false],
    [`sessions/${ID}`, true, true, false],
    [`sessions/${OTHER}/attachments/photo.png`, false, false, false],
    [`sessions/${OTHER}/${ID}/audio.mp3`, false, true, false],
    ["sessions/Work", true, true, true],
    ["sessions", true, true, true],
    ["", true, true, true],
    ["sessions/Work/Q1/materials/brief.pdf", false, false, true],
    ["sessions/Work/Q1", true, true, true],
    ["sessions/Work/Q1/sub/materials/brief.pdf", false, false, false],
    ["sessions/Work/Q10/materials/brief.pdf", false, false, false],
    ["notes/a.md", false, false, false],
    ["humans/ana.md", false, false, false],
  ])("%s", (path, attachments, recording, materials) => {
    expect([touchesSessionAttachments(ID)(path), touchesSessionRecording(ID)(path), touchesFolderMaterials("Work/Q1")(path)]).toEqual([
      attachments,
      recording,
      materials,
    ]);
  });
});

describe("refreshing on changes", () => {
  afterEach(() => vi.useRealTimers());

  function withFakeEvents() {
    vi.useFakeTimers();
    let handler: ((path: string) => void) | null = null;
    const unlisten = vi.fn(() => (handler = null));
    const changes = new VaultFileChanges((h) => {
      handler = h;
      return unlisten;
    });
    return { changes, unlisten, send: (path: string) => handler?.(path) };
  }

  it("refreshes a view once a burst of its changes has been quiet for 300 ms, and leaves other views alone", () => {
    const { changes, send } = withFakeEvents();
    const attachments = vi.fn();
    const recording = vi.fn();
    changes.watch(touchesSessionAttachments(ID), attachments);
    changes.watch(touchesSessionRecording(ID), recording);
    send(`sessions/${ID}/attachments/a.png`);
    vi.advanceTimersByTime(200);
    send(`sessions/${ID}/attachments/b.png`);
    vi.advanceTimersByTime(299);
    expect(attachments).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(attachments).toHaveBeenCalledTimes(1);
    expect(recording).not.toHaveBeenCalled();
  });

  it("listens once for all views and stops when the last one goes, a pending refresh dropped", () => {
    const { changes, unlisten, send } = withFakeEvents();
    const refresh = vi.fn();
    const first = changes.watch(touchesSessionAttachments(ID), refresh);
    const second = changes.watch(touchesSessionRecording(ID), () => {});
    send(`sessions/${ID}/attachments/a.png`);
    first();
    vi.advanceTimersByTime(1000);
    expect(refresh).not.toHaveBeenCalled();
    expect(unlisten).not.toHaveBeenCalled();
    second();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
