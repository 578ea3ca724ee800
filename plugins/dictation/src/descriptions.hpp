#pragma once
// How the plugin's records appear in the front end's generated bindings.
#include <host/schema_types.hpp>
#include <host/types.hpp>
#include <tessarin-interface/listen_params.hpp>

#include "dictation-plugin/errors.hpp"
#include "dictation-plugin/records.hpp"

template <>
struct host::Describe<dictation::Phase> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"Phase", host::StringEnum{{"recording", "processing"}}, ""});
  }
};
// A language as the front end writes it: its tag.
template <>
struct host::Describe<tessarin_interface::Language> {
  static host::TypeDesc describe(host::TypeRegistry&) { return host::TypeDesc::of(host::TypeDesc::Kind::string); }
};
HOST_DESCRIBE_WITH(tessarin_interface::ListenParams, describe_record)
HOST_DESCRIBE_WITH(dictation::RecordedAudio, describe_record)
HOST_DESCRIBE_WITH(dictation::PreviewConfig, describe_record)
template <>
struct host::Describe<dictation::RecordingUpdate> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    host::InternalUnion shape{"type", {}};
    shape.variants.emplace_back("amplitude", host::schema_record_fields<dictation::AmplitudeUpdate>(types));
    shape.variants.emplace_back("transcript", host::schema_record_fields<dictation::TranscriptUpdate>(types));
    shape.variants.emplace_back("previewUnavailable", std::vector<host::RecordField>{});
    return types.add({"RecordingUpdate", std::move(shape), ""});
  }
};
