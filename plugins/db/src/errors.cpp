#include "db-plugin/errors.hpp"

#include <fmt/format.h>


namespace db_plugin {

namespace {

// The display text of each DbPluginError variant.
struct Display {
  std::string operator()(const DbPluginError::Io& e) const { return e.message; }
  std::string operator()(const DbPluginError::E2eeRecoveryKeyRequired&) const {
    return "end-to-end encryption recovery key setup is required before RezavOviv can start";
  }
  std::string operator()(const DbPluginError::RezavovivActivityDeferred&) const { return "rezavoviv_activity_deferred"; }
  std::string operator()(const DbPluginError::RezavovivConfigurationCancelled&) const {
    return "rezavoviv_configuration_cancelled";
  }
  std::string operator()(const DbPluginError::RezavovivActivityDrainTimeout&) const { return "rezavoviv_activity_drain_timeout"; }
  std::string operator()(const DbPluginError::TransactionRowCountMismatch& e) const {
    return fmt::format("transaction statement {} affected {} rows; expected {}", e.index, e.actual, e.expected);
  }
  template <class Wrapped>
  std::string operator()(const Wrapped& wrapped) const {
    return wrapped.to_string();
  }
};
}  // namespace

std::string DbPluginError::to_string() const { return std::visit(Display{}, value_); }

}  // namespace db_plugin
