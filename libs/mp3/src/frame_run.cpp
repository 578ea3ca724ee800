#include "mp3/frame_run.hpp"

#include "mp3/frames.hpp"

#include <algorithm>
#include <utility>

namespace mp3 {

std::span<const std::uint8_t> FrameRun::frame(std::uint64_t index) const {
  const auto i = static_cast<std::size_t>(index - first_index);
  const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
  return {bytes.data() + starts[i], end - starts[i]};
}

std::span<std::uint8_t> FrameRun::frame(std::uint64_t index) {
  const auto whole = std::as_const(*this).frame(index);
  return {bytes.data() + (whole.data() - bytes.data()), whole.size()};
}

void FrameRun::append(std::span<const std::uint8_t> frame) {
  starts.push_back(bytes.size());
  bytes.insert(bytes.end(), frame.begin(), frame.end());
}

void FrameRun::truncate(std::uint64_t index) {
  if (index >= end_index()) return;
  const auto keep = static_cast<std::size_t>(std::max(index, first_index) - first_index);
  bytes.resize(keep < starts.size() ? starts[keep] : bytes.size());
  starts.resize(keep);
}

void FrameRun::drop_before(std::uint64_t index) {
  if (index <= first_index) return;
  const auto drop = static_cast<std::size_t>(std::min(index, end_index()) - first_index);
  const std::size_t cut = drop < starts.size() ? starts[drop] : bytes.size();
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
  starts.erase(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(drop));
  for (auto& start : starts) start -= cut;
  first_index += drop;
}

namespace {

// The main data area of a frame: the bytes after its header and side information.
template <class Byte>
std::span<Byte> area(std::span<Byte> frame) {
  const std::size_t room = main_data_room(frame);
  return frame.subspan(frame.size() - room);
}

// The last `n` bytes of the main data areas before frame `index`, in stream order; none when the
// run's frames before it do not hold that many.
std::optional<std::vector<std::uint8_t>> area_tail(const FrameRun& run, std::uint64_t index, std::size_t n) {
  std::vector<std::uint8_t> tail(n);
  std::size_t left = n;
  for (std::uint64_t i = index; left > 0 && i > run.first_index;) {
    const auto bytes = area(run.frame(--i));
    const std::size_t take = std::min(left, bytes.size());
    std::copy(bytes.end() - static_cast<std::ptrdiff_t>(take), bytes.end(),
              tail.begin() + static_cast<std::ptrdiff_t>(left - take));
    left -= take;
  }
  if (left > 0) return std::nullopt;
  return tail;
}

// Writes `tail` over the last bytes of the main data areas before frame `index`; false (nothing
// written) when the run's frames before it do not hold that many.
bool write_area_tail(FrameRun& run, std::uint64_t index, std::span<const std::uint8_t> tail) {
  std::size_t reach = 0;
  for (std::uint64_t i = index; reach < tail.size() && i > run.first_index;) reach += area(run.frame(--i)).size();
  if (reach < tail.size()) return false;
  std::size_t left = tail.size();
  for (std::uint64_t i = index; left > 0;) {
    const auto bytes = area(run.frame(--i));
    const std::size_t put = std::min(left, bytes.size());
    std::copy(tail.begin() + static_cast<std::ptrdiff_t>(left - put), tail.begin() + static_cast<std::ptrdiff_t>(left),
              bytes.end() - static_cast<std::ptrdiff_t>(put));
    left -= put;
  }
  return true;
}

bool same_layout(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Version, layer, checksum flag, rate and channel mode: the side information has the same shape.
  return a[1] == b[1] && (a[2] & 0x0C) == (b[2] & 0x0C) && (a[3] & 0xC0) == (b[3] & 0xC0);
}

}  // namespace

std::optional<std::uint64_t> join_frame_runs(FrameRun& run, FrameRun& next, std::uint64_t from, std::uint64_t to) {
  from = std::max({from, run.first_index + 1, next.first_index + 1});
  to = std::min({to, run.end_index(), next.end_index()});
  for (std::uint64_t c = from; c < to; ++c) {
    const auto ours = run.frame(c);
    const auto theirs = next.frame(c);
    if (main_data_room(ours) == 0 || main_data_room(theirs) == 0 || !same_layout(ours, theirs)) continue;
    // What the first run's frames before `c` leave free, and what `next`'s frame `c` reads of it.
    const std::uint32_t free = main_data_begin(ours);
    const std::uint32_t reads = main_data_begin(theirs);
    if (reads > free) continue;
    auto carried = area_tail(next, c, reads);
    if (!carried) continue;
    std::vector<std::uint8_t> tail(free - reads, 0);  // bytes no frame reads any more
    tail.insert(tail.end(), carried->begin(), carried->end());
    if (!write_area_tail(run, c, tail)) continue;
    run.truncate(c);
    const std::size_t offset = next.starts[static_cast<std::size_t>(c - next.first_index)];
    for (std::size_t i = static_cast<std::size_t>(c - next.first_index); i < next.starts.size(); ++i) {
      run.starts.push_back(run.bytes.size() + next.starts[i] - offset);
    }
    run.bytes.insert(run.bytes.end(), next.bytes.begin() + static_cast<std::ptrdiff_t>(offset), next.bytes.end());
    // The encoder goes on from `next`'s state, with the bytes of a frame it has not finished.
    run.encoder = std::move(next.encoder);
    next.encoder.reset();
    run.splitter = std::move(next.splitter);
    run.fed_until = next.fed_until;
    return c;
  }
  return std::nullopt;
}

}  // namespace mp3
