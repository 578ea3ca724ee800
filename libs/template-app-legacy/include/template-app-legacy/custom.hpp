#pragma once
// Templates that the user writes, rendered in one process-wide environment: lenient undefined values,
// Python-style methods, thirteen named templates that a template may include, import or extend
// ("enhance.system", "title.user", "_language.partial", ...), the filters `transcript`, `url` and
// `timeline` and the test `todo`.
#include "template-app-legacy/url.hpp"

#include <template-engine/engine.hpp>

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace template_app_legacy {

// A new environment of that kind whose `url` filter follows `url_policy` (tests).
template_engine::Environment make_custom_environment(UrlPolicy url_policy);

// The environment, built on first use (once, whichever thread comes first) and only read afterwards.
const template_engine::Environment& custom_environment();

// Compiles `template_content` in the environment and renders it with the members of `ctx` as its
// variables. The text is returned untrimmed; an error is the engine's.
std::expected<std::string, template_engine::Error> render_custom(std::string_view template_content,
                                                                 const nlohmann::json& ctx);

// The filters, usable on their own.
std::expected<template_engine::Value, template_engine::Error> transcript_filter(const template_engine::Value& segments,
                                                                                const template_engine::Args& args);
std::expected<template_engine::Value, template_engine::Error> timeline_filter(const template_engine::Value& words,
                                                                              const template_engine::Args& args);

}  // namespace template_app_legacy
