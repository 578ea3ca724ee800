#pragma once
// The start-up clean-up of what a crashed batch run left behind: channel files
// ("corvane_channel_XXXXXX.wav") beside recordings, and segment folders (".tmpXXXXXX", storage's temporary
// directories) inside a session's "audio-recovery" folder. The system's temporary folder is left alone: other processes share
// it. Only entries last modified before
// this process started go: a run started since keeps its files. No link is followed. Blocking.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vaviroru2_core {

// "corvane_channel_" + six ASCII letters or digits + ".wav".
bool is_channel_file_name(std::string_view name);

struct LeftoverSweep {
  std::size_t channel_files = 0;
  std::size_t segment_folders = 0;
};

// Walks every folder below `sessions_base`; entries that cannot be read or removed are passed over.
LeftoverSweep sweep_batch_leftovers(const std::filesystem::path& sessions_base,
                                    std::filesystem::file_time_type process_start);

}  // namespace vaviroru2_core
