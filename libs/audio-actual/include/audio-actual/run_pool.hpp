#pragma once
// The buffer pools of the capture path (async::BufferPool): sample runs going back to the capture
// thread, a frame's PCM bytes to the pipeline.
#include <vector>

#include <async/buffer_pool.hpp>

namespace audio_actual {

template <class T, class Buffer = std::vector<T>>
using BufferPool = async::BufferPool<T, Buffer>;

using RunPool = BufferPool<float>;

}  // namespace audio_actual
