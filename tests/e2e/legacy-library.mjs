// The earlier product's file library, placed in a private home's data folder before the first launch:
// a session with metadata, summary and transcript, one with a transcript only, and a person.

import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";

/** Every file of the library, relative to its folder (all of them notes or metadata files). */
export const LEGACY_FILES = [
  "sessions/Work/legacy-s1/_meta.json",
  "sessions/Work/legacy-s1/_summary.md",
  "sessions/Work/legacy-s1/transcript.json",
  "sessions/legacy-s2/transcript.json",
  "humans/ann.md",
];

/** The library's folder in `home`: the data folder the start-up import reads. */
export const legacyBase = (home) => join(home, "data", "brevanto");

export async function placeLegacyLibrary(home) {
  const base = legacyBase(home);
  const file = async (path, text) => {
    await mkdir(join(base, path, ".."), { recursive: true });
    await writeFile(join(base, path), text);
  };
  await file(
    "sessions/Work/legacy-s1/_meta.json",
    JSON.stringify({ title: "Legacy roadmap review", user_id: "u1", created_at: "2024-05-01T10:00:00Z", tags: ["roadmap"] }),
  );
  await file("sessions/Work/legacy-s1/_summary.md", "---\nid: legacy-summary-1\n---\n\n# Roadmap\n\n- Ship the importer\n");
  await file(
    "sessions/Work/legacy-s1/transcript.json",
    JSON.stringify({ transcripts: [{ id: "legacy-t1", words: [{ text: "hello" }, { text: "roadmap" }], started_at: 0 }] }),
  );
  await file("sessions/legacy-s2/transcript.json", JSON.stringify({ transcripts: [{ created_at: "2024-03-05T09:30:00Z" }] }));
  await file("humans/ann.md", "---\nname: Ann Legacy\n---\nMet at the fair\n");
}
