#pragma once
// How the plugin's records and its event appear in the front end's generated bindings.
#include <fs-sync-core/runtime.hpp>
#include <host/schema_types.hpp>

template <>
struct host::Describe<fs_sync_core::AudioImportEvent> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return host::describe_internally_tagged<fs_sync_core::AudioImportEvent>(types);
  }
};
