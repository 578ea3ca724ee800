#pragma once
// What the E2EE commands share: reads of the secure store under their time limit, and the locks that
// serialise a read-check-write of one entry.
#include <memory>
#include <string>

#include <async/mutex.hpp>
#include <e2ee/enrollment.hpp>

#include "db-plugin/e2ee_commands.hpp"

namespace db_plugin {

// Reads one "e2ee" entry within 25 s, else "E2EE secret read timed out".
async::Task<E2eeResult<std::optional<std::string>>> read_e2ee_secret_with_timeout(E2eeSecrets& secrets, std::string key);

// The device secret stored under `entry`: none when there is none; the read's text, or "the device
// enrollment key is invalid" for a damaged entry.
async::Task<E2eeResult<std::optional<e2ee::DeviceSecret>>> load_device_secret(E2eeSecrets& secrets, std::string entry);

// The lock of the device identity command, one for the process.
const async::Mutex& device_identity_lock();
// The lock of one account's recovery entry (canonical id), held by both commands that store it.
std::shared_ptr<const async::Mutex> recovery_entry_lock(const std::string& account_id);

}  // namespace db_plugin
