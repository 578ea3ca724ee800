#pragma once
// How the plugin's records appear in the front end's generated bindings.
#include <agent-access/records.hpp>
#include <e2ee/records.hpp>
#include <host/schema_types.hpp>
#include <host/types.hpp>

#include "db-plugin/legacy_files.hpp"
#include "db-plugin/legacy_import.hpp"
#include "db-plugin/records.hpp"
#include "db-plugin/relay_setup.hpp"
#include "db-plugin/replica_configuration_progress.hpp"
#include "db-plugin/rezavoviv_input_records.hpp"
#include "db-plugin/session_ingest.hpp"
#include "db-plugin/workspace_key_sharing.hpp"
#include "db-plugin/startup_status.hpp"

template <>
struct host::Describe<db_plugin::StartupPhase> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"StartupPhase", StringEnum{{"preparing_database", "migrating_database", "importing_legacy_data",
                                                  "configuring_rezavoviv", "ready", "failed"}}});
  }
};

template <>
struct host::Describe<db_plugin::LibraryProblemKind> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"LibraryProblemKind", StringEnum{{"damaged", "disk_full", "newer_version", "read_only_disk", "other_owner", "found_empty", "cannot_write"}}});
  }
};

template <>
struct host::Describe<db_plugin::LibraryProblem> {
  static TypeDesc describe(TypeRegistry& types) {
    auto text = host::describe<std::string>(types);
    return types.add({"LibraryProblem", Record{{{"kind", host::describe<db_plugin::LibraryProblemKind>(types)},
                                                {"path", text},
                                                {"file", text, true},
                                                {"reason", text, true}}}});
  }
};

template <>
struct host::Describe<db_plugin::StartupStatus> {
  static TypeDesc describe(TypeRegistry& types) {
    auto phase = host::describe<db_plugin::StartupPhase>(types);
    auto count = host::describe<std::optional<std::uint32_t>>(types);
    auto problem = host::describe<std::optional<db_plugin::LibraryProblem>>(types);
    return types.add({"StartupStatus", Record{{{"phase", phase},
                                               {"migrationCurrent", count},
                                               {"migrationTotal", count},
                                               {"problem", problem},
                                               {"libraryChecked", host::describe<bool>(types)},
                                               {"notices", host::describe<std::vector<std::string>>(types)}}}});
  }
};

template <>
struct host::Describe<db_plugin::TransactionStatement> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"TransactionStatement",
                      Record{{{"sql", host::describe<std::string>(types)},
                              {"params", host::describe<std::vector<nlohmann::json>>(types)},
                              {"expectedRowsAffected", host::describe<std::optional<std::uint64_t>>(types), true}}}});
  }
};

template <>
struct host::Describe<db_plugin::ExecuteProxyResult> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add(
        {"ExecuteProxyResult", Record{{{"rows", host::describe<std::vector<nlohmann::json>>(types)}}}});
  }
};

template <>
struct host::Describe<db_plugin::SessionIngestApplyResult> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"SessionIngestApplyResult", StringEnum{{"applied", "already_applied", "rejected"}}});
  }
};

// The agent meeting reads' records, under their snake_case keys; nullable members are keys always present.
// The bindings carry a template's "Participant" already, and "Document" is the page's own DOM type: these
// two are named for the meeting they belong to.
template <>
struct host::Describe<agent_access::Document> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"MeetingDocument", host::Record{host::schema_record_fields<agent_access::Document>(types)}, ""});
  }
};
template <>
struct host::Describe<agent_access::Participant> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add(
        {"MeetingParticipant", host::Record{host::schema_record_fields<agent_access::Participant>(types)}, ""});
  }
};
HOST_DESCRIBE_WITH(agent_access::ListMeetingsInput, describe_record)
HOST_DESCRIBE_WITH(agent_access::GetMeetingInput, describe_record)
HOST_DESCRIBE_WITH(agent_access::GetMeetingTranscriptInput, describe_record)
HOST_DESCRIBE_WITH(agent_access::GetRecurringMeetingHistoryInput, describe_record)
HOST_DESCRIBE_WITH(agent_access::Pagination, describe_record)
HOST_DESCRIBE_WITH(agent_access::MeetingListItem, describe_record)
HOST_DESCRIBE_WITH(agent_access::MeetingPage, describe_record)
HOST_DESCRIBE_WITH(agent_access::TranscriptPage, describe_record)
HOST_DESCRIBE_WITH(agent_access::ActionItem, describe_record)
HOST_DESCRIBE_WITH(agent_access::Meeting, describe_record)

// The identity, enrollment and key-grant records, under their camelCase keys.
HOST_DESCRIBE_WITH(e2ee::E2eeDeviceIdentity, describe_record)
HOST_DESCRIBE_WITH(e2ee::E2eeIdentityStatus, describe_record)
HOST_DESCRIBE_WITH(e2ee::E2eeRecoveryKeyIdentity, describe_record)
HOST_DESCRIBE_WITH(e2ee::E2eeDeviceEnrollmentPackage, describe_record)
HOST_DESCRIBE_WITH(e2ee::WorkspaceE2eeKeyRecipient, describe_record)
HOST_DESCRIBE_WITH(e2ee::WorkspaceE2eeKeyGrantUpload, describe_record)
HOST_DESCRIBE_WITH(e2ee::SealedWorkspaceE2eeKey, describe_record)
HOST_DESCRIBE_WITH(e2ee::RezavovivWorkspaceKeyGrant, describe_record)

// The sync configuration commands' inputs and answer.
HOST_DESCRIBE_WITH(db_sync::RezavovivE2eeWitness, describe_record)
HOST_DESCRIBE_WITH(db_app::RezavovivWorkspaceProjectionEntry, describe_record)
HOST_DESCRIBE_WITH(db_app::RezavovivWorkspaceProjection, describe_record)
template <>
struct host::Describe<db_plugin::RezavovivTokenConfigurationResult> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"RezavovivTokenConfigurationResult", StringEnum{{"configured", "account_mismatch"}}});
  }
};
// The configuration's progress event.
template <>
struct host::Describe<db_plugin::ReplicaConfigurationPhase> {
  static TypeDesc describe(TypeRegistry& types) {
    return types.add({"ReplicaConfigurationPhase", StringEnum{{"claiming", "sealing", "publishing", "hydrating"}}});
  }
};
HOST_DESCRIBE_WITH(db_plugin::ReplicaConfigurationProgress, describe_record)
HOST_DESCRIBE_WITH(db_plugin::RelaySetup, describe_record)
HOST_DESCRIBE_WITH(db_plugin::RelayReply, describe_record)
HOST_DESCRIBE_WITH(db_plugin::WorkspaceKeyShare, describe_record)
// The legacy import's report records.
HOST_DESCRIBE_WITH(db_plugin::StorageMigrationState, describe_record)
HOST_DESCRIBE_WITH(db_plugin::LegacyImportRun, describe_record)
HOST_DESCRIBE_WITH(db_plugin::LegacyImportItemReport, describe_record)
HOST_DESCRIBE_WITH(db_plugin::LegacyImportTargetReport, describe_record)
HOST_DESCRIBE_WITH(db_plugin::LegacyImportReport, describe_record)
// The legacy-file cleanup's records.
HOST_DESCRIBE_WITH(db_plugin::LegacyCleanupStatus, describe_record)
HOST_DESCRIBE_WITH(db_plugin::LegacyCleanupResult, describe_record)
