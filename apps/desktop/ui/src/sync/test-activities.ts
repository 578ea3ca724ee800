// A recording fake of the activity commands for tests: each begin and end in order, and a begin that
// can be made to fail the way the back end refuses.

import type { SyncActivityCommands, SyncActivityName } from "./activity";

/** `calls` may be a log the test shares with other fakes, to see the order of everything. */
export function recordingActivities(calls: string[] = []) {
  let beginFailure: unknown = null;
  let endFailure: unknown = null;
  const commands: SyncActivityCommands = {
    begin: async (activity: SyncActivityName, key: string) => {
      calls.push(`begin ${activity} ${key}`);
      if (beginFailure !== null) throw beginFailure;
      return null;
    },
    end: async (activity: SyncActivityName, key: string) => {
      calls.push(`end ${activity} ${key}`);
      if (endFailure !== null) throw endFailure;
      return null;
    },
  };
  return {
    commands,
    calls,
    failBeginWith: (reason: unknown) => (beginFailure = reason),
    failEndWith: (reason: unknown) => (endFailure = reason),
  };
}
