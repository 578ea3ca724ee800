// The database commands that put this library under encrypted sync: the recovery key and device
// enrollment, the account binding, the local library connection, the replica configuration and the
// configuration with the relay's change records (mode "token"); the loop's status, a pass asked for now,
// and its suspension (switched off, signed out, sign-in lost).

import {
  dbCommands,
  type E2eeDeviceEnrollmentPackage,
  type E2eeIdentityStatus,
  type RezavovivWorkspaceKeyGrant,
} from "../bindings";
import type { WitnessSettings, WorkspaceProjection } from "./records";

export interface ReplicaConfigurationInput {
  workspaceId: string;
  e2eeWitness: WitnessSettings;
  workspaceProjection: WorkspaceProjection | null;
  workspaceKeyGrants: RezavovivWorkspaceKeyGrant[];
}

/** The replica's input, and where and with which token the sync loop exchanges the changes. */
export interface TokenConfigurationInput extends ReplicaConfigurationInput {
  databaseId: string;
  token: string;
}

/** "configured", or "account_mismatch" when this library belongs to another account. */
export type ReplicaConfigurationResult = "configured" | "account_mismatch";

export interface SyncCommands {
  identityStatus: (accountUserId: string) => Promise<E2eeIdentityStatus>;
  createIdentity: (accountUserId: string) => Promise<string>;
  inspectRecoveryKey: (recoveryKey: string) => Promise<{ keyId: string }>;
  importIdentity: (accountUserId: string, recoveryKey: string) => Promise<unknown>;
  deviceIdentity: (accountUserId: string) => Promise<{ publicKey: string }>;
  importDeviceEnrollment: (accountUserId: string, requestId: string, sealed: E2eeDeviceEnrollmentPackage) => Promise<{ keyId: string }>;
  sealRecoveryKeyForDevice: (accountUserId: string, requestId: string) => Promise<null>;
  bindAccount: (accountUserId: string) => Promise<boolean>;
  connectLocalLibrary: (accountUserId: string, expectedLibraryWorkspaceId: string) => Promise<unknown>;
  configureReplica: (input: ReplicaConfigurationInput) => Promise<ReplicaConfigurationResult>;
  configureToken: (input: TokenConfigurationInput) => Promise<ReplicaConfigurationResult>;
  status: () => Promise<unknown>;
  syncNow: () => Promise<unknown>;
  suspend: () => Promise<null>;
  suspendForSignOut: () => Promise<null>;
  suspendAfterAuthLoss: () => Promise<null>;
}

export const bridgeSyncCommands: SyncCommands = {
  identityStatus: dbCommands.getE2eeIdentityStatus,
  createIdentity: dbCommands.createE2eeIdentity,
  inspectRecoveryKey: dbCommands.inspectE2eeRecoveryKey,
  importIdentity: dbCommands.importE2eeIdentity,
  deviceIdentity: dbCommands.getOrCreateE2eeDeviceIdentity,
  importDeviceEnrollment: dbCommands.importE2eeDeviceEnrollment,
  sealRecoveryKeyForDevice: dbCommands.sealE2eeRecoveryKeyForDevice,
  bindAccount: dbCommands.bindRezavovivAccount,
  connectLocalLibrary: dbCommands.connectLocalLibrary,
  configureReplica: (input) => dbCommands.configureE2eeReplica(input.workspaceId, input.e2eeWitness, input.workspaceProjection, input.workspaceKeyGrants),
  configureToken: (input) =>
    dbCommands.configureRezavovivToken(input.databaseId, input.token, input.workspaceId, input.e2eeWitness, input.workspaceProjection, input.workspaceKeyGrants),
  status: dbCommands.getRezavovivStatus,
  syncNow: dbCommands.syncRezavovivNow,
  suspend: dbCommands.suspendRezavoviv,
  suspendForSignOut: dbCommands.suspendRezavovivForSignOut,
  suspendAfterAuthLoss: dbCommands.suspendRezavovivAfterAuthLoss,
};
