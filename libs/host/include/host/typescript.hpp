#pragma once
// TypeScript bindings generated from the host's descriptors.
#include "host/descriptors.hpp"

#include <string>

namespace host {

struct TypeScriptOptions {
  std::string bridge_module = "./bridge";  // where invoke, listen and Channel come from
};

std::string typescript_bindings(const AppDescriptors& descriptors, const TypeScriptOptions& options = {});

}  // namespace host
