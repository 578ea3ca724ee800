#pragma once
// Checksums of migration texts that earlier builds shipped. This build has no earlier
// release: the values are the digests of stand-in earlier texts kept with the tests
// (tests/earlier_scripts.hpp), so the repairs are exercised, not proven on real files.
#include <string_view>

namespace db_app::detail {

// Migration 20260716173000_shared_session_cache, keyed by share_id alone.
inline constexpr std::string_view kEarlierSharedSessionCacheChecksum =
    "db2cf4ea4526b400b9431f1de6384c7c8ca256ee8ee3c04afe14d64802aca5458152150811260865311380dba4c46a38";

// Migration 20260717150000_attachment_transfer_jobs with its earlier three object indexes.
inline constexpr std::string_view kEarlierTransferJobsChecksum =
    "7bd88d2d5ee96b8c2ec2bfcc72a03b6e93c09c056f7d0ccb5bc10ce8a6b3eb60494eef8178c6fcd03b664eda90f641b3";
// The table fingerprint that earlier text leaves, and the one the current text leaves.
inline constexpr std::string_view kEarlierTransferJobsFingerprint =
    "e74a0ea88b67fe4eba83b7305e6d73f3e8ed410e46b15f6a2b5f8f7d51c76c6d300706f2a4847d808d6483e236e07d5d";
inline constexpr std::string_view kCurrentTransferJobsFingerprint =
    "9baa154d71aa80346e727daf57cc52eda57f782193cc0c714efd65b1cee0c412ab2b28173d283c5e0d77b831673f1f65";

}  // namespace db_app::detail
