// The configuration commands: the set-up's input reaches the db plugin under its argument keys.
import { describe, expect, it, vi } from "vitest";

const sent = vi.hoisted(() => [] as { cmd: string; args: unknown }[]);
vi.mock("../bridge", () => ({
  invoke: (cmd: string, args: unknown) => {
    sent.push({ cmd, args });
    return Promise.resolve(null);
  },
  typedEvent: (name: string) => Object.assign(() => () => {}, { eventName: name }),
  Channel: class {},
}));

import { bridgeSyncCommands } from "./commands";

describe("the sync configuration commands", () => {
  it("send their camelCase keys", async () => {
    const witness = { endpoint: "http://127.0.0.1:9/witness/a", accessToken: "t" };
    await bridgeSyncCommands.bindAccount("a");
    await bridgeSyncCommands.connectLocalLibrary("a", "lib");
    await bridgeSyncCommands.configureReplica({ workspaceId: "a", e2eeWitness: witness, workspaceProjection: null, workspaceKeyGrants: [] });
    await bridgeSyncCommands.configureToken({ databaseId: "http://127.0.0.1:9/db/a", token: "tok", workspaceId: "a", e2eeWitness: witness, workspaceProjection: null, workspaceKeyGrants: [] });
    expect(sent).toEqual([
      { cmd: "plugin:db|bind_rezavoviv_account", args: { accountUserId: "a" } },
      { cmd: "plugin:db|connect_local_library", args: { accountUserId: "a", expectedLibraryWorkspaceId: "lib" } },
      { cmd: "plugin:db|configure_e2ee_replica", args: { workspaceId: "a", e2eeWitness: witness, workspaceProjection: null, workspaceKeyGrants: [] } },
      {
        cmd: "plugin:db|configure_rezavoviv_token",
        args: { databaseId: "http://127.0.0.1:9/db/a", token: "tok", workspaceId: "a", workspaceProjection: null, workspaceKeyGrants: [], e2eeWitness: witness },
      },
    ]);
  });
});
