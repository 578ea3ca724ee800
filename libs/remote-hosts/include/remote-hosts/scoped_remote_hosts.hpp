#pragma once
// For tests: the table in force with some entries changed, the previous table back when it goes.
#include <functional>
#include <memory>

#include "remote-hosts/remote_hosts.hpp"

namespace remote_hosts {

class ScopedRemoteHosts {
 public:
  explicit ScopedRemoteHosts(const std::function<void(RemoteHosts&)>& change) {
    auto hosts = std::make_shared<RemoteHosts>(*remote_hosts());
    change(*hosts);
    previous_ = set_remote_hosts(std::move(hosts));
  }
  ~ScopedRemoteHosts() { set_remote_hosts(std::move(previous_)); }
  ScopedRemoteHosts(const ScopedRemoteHosts&) = delete;
  ScopedRemoteHosts& operator=(const ScopedRemoteHosts&) = delete;

 private:
  std::shared_ptr<const RemoteHosts> previous_;
};

}  // namespace remote_hosts
