// The processes the app started, read from /proc: for tests and measurements of its typesetter.

import { readFile, readdir } from "node:fs/promises";

/** The pids of `pid`'s children whose command name is `name`. */
export async function childrenNamed(pid, name) {
  const out = [];
  for (const task of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    const children = await readFile(`/proc/${pid}/task/${task}/children`, "utf8").catch(() => "");
    for (const child of children.split(" ").filter(Boolean).map(Number)) {
      const comm = (await readFile(`/proc/${child}/comm`, "utf8").catch(() => "")).trim();
      if (comm === name) out.push(child);
    }
  }
  return out;
}

/** The peak resident memory of a process in bytes (VmHWM), 0 once it has gone. */
export async function peakResident(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8").catch(() => "");
  return Number(/VmHWM:\s+(\d+) kB/.exec(status)?.[1] ?? 0) * 1024;
}

/** Whether a process exists (a zombie counts as gone). */
export async function isAlive(pid) {
  const status = await readFile(`/proc/${pid}/status`, "utf8").catch(() => "");
  return status !== "" && !/State:\s+Z/.test(status);
}
