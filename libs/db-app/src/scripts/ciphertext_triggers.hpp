// Text shared by the scripts that create the ciphertext archive's triggers and views.
#pragma once

#define BV_NOW_MS_TEXT "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

// Removes an archived ciphertext once neither a local-state nor a witness row names it.
#define BV_PRUNE_TRIGGERS                                                                                   \
  "CREATE TRIGGER e2ee_local_state_prune_archive_delete\n"                                                  \
  "AFTER DELETE ON e2ee_local_state\n"                                                                      \
  "BEGIN\n"                                                                                                 \
  "    DELETE FROM e2ee_ciphertext_archive\n"                                                               \
  "    WHERE workspace_id = OLD.workspace_id AND record_id = OLD.record_id AND payload_hash = OLD.payload_hash\n" \
  "      AND NOT EXISTS (SELECT 1 FROM e2ee_witness_records w WHERE w.workspace_id = OLD.workspace_id\n"    \
  "                      AND w.record_id = OLD.record_id AND w.payload_hash = OLD.payload_hash);\n"         \
  "END;\n\n"                                                                                                \
  "CREATE TRIGGER e2ee_local_state_prune_archive_update\n"                                                  \
  "AFTER UPDATE OF workspace_id, payload_hash ON e2ee_local_state\n"                                        \
  "WHEN NEW.workspace_id IS NOT OLD.workspace_id OR NEW.payload_hash IS NOT OLD.payload_hash\n"             \
  "BEGIN\n"                                                                                                 \
  "    DELETE FROM e2ee_ciphertext_archive\n"                                                               \
  "    WHERE workspace_id = OLD.workspace_id AND record_id = OLD.record_id AND payload_hash = OLD.payload_hash\n" \
  "      AND NOT EXISTS (SELECT 1 FROM e2ee_witness_records w WHERE w.workspace_id = OLD.workspace_id\n"    \
  "                      AND w.record_id = OLD.record_id AND w.payload_hash = OLD.payload_hash);\n"         \
  "END;\n\n"                                                                                                \
  "CREATE TRIGGER e2ee_witness_records_prune_archive_delete\n"                                              \
  "AFTER DELETE ON e2ee_witness_records\n"                                                                  \
  "BEGIN\n"                                                                                                 \
  "    DELETE FROM e2ee_ciphertext_archive\n"                                                               \
  "    WHERE workspace_id = OLD.workspace_id AND record_id = OLD.record_id AND payload_hash = OLD.payload_hash\n" \
  "      AND NOT EXISTS (SELECT 1 FROM e2ee_local_state l WHERE l.workspace_id = OLD.workspace_id\n"        \
  "                      AND l.record_id = OLD.record_id AND l.payload_hash = OLD.payload_hash);\n"         \
  "END;\n\n"                                                                                                \
  "CREATE TRIGGER e2ee_witness_records_prune_archive_update\n"                                              \
  "AFTER UPDATE OF workspace_id, payload_hash ON e2ee_witness_records\n"                                    \
  "WHEN NEW.workspace_id IS NOT OLD.workspace_id OR NEW.payload_hash IS NOT OLD.payload_hash\n"             \
  "BEGIN\n"                                                                                                 \
  "    DELETE FROM e2ee_ciphertext_archive\n"                                                               \
  "    WHERE workspace_id = OLD.workspace_id AND record_id = OLD.record_id AND payload_hash = OLD.payload_hash\n" \
  "      AND NOT EXISTS (SELECT 1 FROM e2ee_local_state l WHERE l.workspace_id = OLD.workspace_id\n"        \
  "                      AND l.record_id = OLD.record_id AND l.payload_hash = OLD.payload_hash);\n"         \
  "END;\n\n"
