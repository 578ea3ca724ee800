#pragma once
// Type descriptions of the selector, its records and the editable template names, for the front end's
// generated bindings.
#include "template-app/template.hpp"

#include <host/schema_types.hpp>

#define TEMPLATE_APP_DESCRIBE_RECORD(T)                                                            \
  template <>                                                                                      \
  struct host::Describe<template_app::T> {                                                         \
    static host::TypeDesc describe(host::TypeRegistry& types) {                                    \
      return host::describe_record<template_app::T>(types);                                        \
    }                                                                                              \
  };
TEMPLATE_APP_DESCRIBE_RECORD(Event)
TEMPLATE_APP_DESCRIBE_RECORD(Session)
TEMPLATE_APP_DESCRIBE_RECORD(Participant)
TEMPLATE_APP_DESCRIBE_RECORD(Segment)
TEMPLATE_APP_DESCRIBE_RECORD(Transcript)
TEMPLATE_APP_DESCRIBE_RECORD(TemplateSection)
TEMPLATE_APP_DESCRIBE_RECORD(EnhanceTemplate)
TEMPLATE_APP_DESCRIBE_RECORD(ActivityCaptureSystem)
TEMPLATE_APP_DESCRIBE_RECORD(ActivityCaptureUser)
TEMPLATE_APP_DESCRIBE_RECORD(DailySummarySystem)
TEMPLATE_APP_DESCRIBE_RECORD(DailySummaryStats)
TEMPLATE_APP_DESCRIBE_RECORD(DailySummaryAppStat)
TEMPLATE_APP_DESCRIBE_RECORD(DailySummaryAnalysis)
TEMPLATE_APP_DESCRIBE_RECORD(DailySummaryUser)
TEMPLATE_APP_DESCRIBE_RECORD(EnhanceSystem)
TEMPLATE_APP_DESCRIBE_RECORD(EnhanceUser)
TEMPLATE_APP_DESCRIBE_RECORD(EventContactSystem)
TEMPLATE_APP_DESCRIBE_RECORD(EventContactCandidate)
TEMPLATE_APP_DESCRIBE_RECORD(EventContactUser)
TEMPLATE_APP_DESCRIBE_RECORD(TitleSystem)
TEMPLATE_APP_DESCRIBE_RECORD(TitleUser)
TEMPLATE_APP_DESCRIBE_RECORD(ChatSystem)
TEMPLATE_APP_DESCRIBE_RECORD(SessionContext)
TEMPLATE_APP_DESCRIBE_RECORD(ContextBlock)
TEMPLATE_APP_DESCRIBE_RECORD(ToolSearchSessionItem)
TEMPLATE_APP_DESCRIBE_RECORD(ToolSearchSessions)
TEMPLATE_APP_DESCRIBE_RECORD(TranscriptPatchSystem)
TEMPLATE_APP_DESCRIBE_RECORD(TranscriptPatchUser)
#undef TEMPLATE_APP_DESCRIBE_RECORD

template <>
struct host::Describe<template_app::Template> {
  static host::TypeDesc describe(host::TypeRegistry& types);
};
template <>
struct host::Describe<template_app::EditableTemplate> {
  static host::TypeDesc describe(host::TypeRegistry& types) {
    return types.add({"EditableTemplate", host::StringEnum{{"enhanceFormat", "enhanceUser", "titleUser"}}, ""});
  }
};
