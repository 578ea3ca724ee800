#pragma once
// How the plugin's records appear in the front end's generated bindings.
#include "detect-plugin/plugin.hpp"

#include <host/schema_types.hpp>
#include <host/types.hpp>

HOST_DESCRIBE_WITH(detect::InstalledApp, describe_record)
HOST_DESCRIBE_WITH(detect_plugin::DetectEvent, describe_internally_tagged)
HOST_DESCRIBE_WITH(detect_plugin::InstalledApplicationIcon, describe_record)
