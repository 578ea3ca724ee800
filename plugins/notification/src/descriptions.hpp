#pragma once
// How the notification records and the plugin's event appear in the front end's generated bindings.
#include "notification-plugin/plugin.hpp"

#include <host/schema_types.hpp>
#include <host/types.hpp>

template <>
struct host::Describe<notification_interface::Duration> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    host::Record record;
    record.fields.push_back({"secs", host::TypeDesc::of(host::TypeDesc::Kind::u64), false});
    record.fields.push_back({"nanos", host::TypeDesc::of(host::TypeDesc::Kind::u32), false});
    return types.add({"Duration", std::move(record), ""});
  }
};
template <>
struct host::Describe<notification_interface::ParticipantStatus> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"ParticipantStatus", host::StringEnum{{"Accepted", "Maybe", "Declined"}}, ""});
  }
};
template <>
struct host::Describe<notification_interface::NotificationActionVariant> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"NotificationActionVariant", host::StringEnum{{"default", "destructive"}}, ""});
  }
};
// The bindings carry a meeting's "Participant" already: this one is named for its record.
template <>
struct host::Describe<notification_interface::Participant> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"NotificationParticipant",
                      host::Record{host::schema_record_fields<notification_interface::Participant>(types)}, ""});
  }
};
HOST_DESCRIBE_WITH(notification_interface::EventDetails, describe_record)
HOST_DESCRIBE_WITH(notification_interface::NotificationIconAsset, describe_internally_tagged)
HOST_DESCRIBE_WITH(notification_interface::NotificationIcon, describe_internally_tagged)
HOST_DESCRIBE_WITH(notification_interface::NotificationFooter, describe_record)
HOST_DESCRIBE_WITH(notification_interface::NotificationSource, describe_internally_tagged)
HOST_DESCRIBE_WITH(notification_interface::Notification, describe_record)
HOST_DESCRIBE_WITH(notification_plugin::NotificationEvent, describe_internally_tagged)
