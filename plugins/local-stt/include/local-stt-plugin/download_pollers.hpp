#pragma once
// The bookkeeping of on-device engine downloads whose progress is being polled: at most one poller per
// model, at most 16 registered (a 17th pushes the oldest out and cancels it), and a pool of 16 permits
// that bounds the engine queries of all pollers together.
//
//   auto guard = pollers.register_model(model);   // none: already followed
//   auto permit = co_await guard->acquire_permit();  // none: cancelled meanwhile
//
// Dropping a guard releases its registration, unless a newer registration of the model took its place.
#include <async/cancel.hpp>
#include <async/semaphore.hpp>
#include <local-model/local_model.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace local_stt_plugin {

inline constexpr std::size_t kPollerLimit = 16;

class DownloadPollerGuard;

class DownloadPollers {
 public:
  DownloadPollers();
  // A guard for the model, or none when it is registered already. A full registry cancels and drops
  // its oldest registration first.
  std::optional<DownloadPollerGuard> register_model(const local_model::LocalModel& model) const;
  // Cancels the model's registration: true when there was one.
  bool cancel_model(const local_model::LocalModel& model) const;
  bool is_registered(const local_model::LocalModel& model) const;
  std::size_t registered() const;
  std::size_t available_permits() const { return permits_->available_permits(); }

 private:
  friend class DownloadPollerGuard;
  struct Registry {
    std::mutex mutex;
    std::map<local_model::LocalModel, std::pair<async::CancelToken, std::uint64_t>> entries;
    std::uint64_t next_sequence = 0;
  };
  std::shared_ptr<Registry> registry_;
  std::shared_ptr<async::Semaphore> permits_;
  std::size_t limit_ = kPollerLimit;
};

class DownloadPollerGuard {
 public:
  DownloadPollerGuard(DownloadPollerGuard&& other) noexcept;
  DownloadPollerGuard& operator=(DownloadPollerGuard&&) = delete;
  DownloadPollerGuard(const DownloadPollerGuard&) = delete;
  ~DownloadPollerGuard();

  // A permit of the shared pool, or none once the registration is cancelled (looked at first).
  async::Task<std::optional<async::SemaphorePermit>> acquire_permit() const;
  bool is_cancelled() const { return token_.is_cancelled(); }
  const async::CancelToken& token() const { return token_; }
  const local_model::LocalModel& model() const { return model_; }
  std::uint64_t sequence() const { return sequence_; }

 private:
  friend class DownloadPollers;
  DownloadPollerGuard(std::shared_ptr<DownloadPollers::Registry> registry, std::shared_ptr<async::Semaphore> permits,
                      async::CancelToken token, std::uint64_t sequence, local_model::LocalModel model);
  std::shared_ptr<DownloadPollers::Registry> registry_;
  std::shared_ptr<async::Semaphore> permits_;
  async::CancelToken token_;
  std::uint64_t sequence_ = 0;
  local_model::LocalModel model_;
};

}  // namespace local_stt_plugin
