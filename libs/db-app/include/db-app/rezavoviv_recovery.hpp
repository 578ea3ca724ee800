#pragma once
// The phase of the stored full-resync recovery state, in the order the recovery goes through them.
#include <cstdint>

namespace db_app {

enum class RezavovivRecoveryPhase : std::uint8_t {
  need_first_logout,
  need_barrier_insert,
  need_barrier_confirm,
  need_clean_receive,
  need_witness_repair,
  need_barrier_cleanup,
  need_transport_resume,
};

}  // namespace db_app
