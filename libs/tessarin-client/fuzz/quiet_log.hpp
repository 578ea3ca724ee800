#pragma once
// The readers log every frame they cannot use; a fuzz run turns logging off so that its own output
// (findings, statistics) stays readable and the run stays fast. libFuzzer calls this once at start;
// the corpus replay in the test binaries does not, so their tests keep their logs.
#include <memory>

#include "base/log.hpp"

namespace {

struct QuietLog final : base::log::Subscriber {
  bool enabled(base::log::Level, std::string_view) const override { return false; }
  void on_event(const base::log::Event&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base::log::set_subscriber(std::make_shared<QuietLog>());
  return 0;
}
