#pragma once
// A parent actor that hands the supervision notices of its linked children to the test.
#include <variant>

#include <actor/actor.hpp>
#include <actor/spawn.hpp>
#include <actor/supervision.hpp>
#include <async/mpsc.hpp>

namespace listener_core::testing {

using ParentMsg = std::variant<std::monostate>;
using Notices = async::MpscSender<actor::SupervisionEvent>;

class Parent : public actor::Actor<ParentMsg, Notices, Notices> {
 public:
  async::Task<actor::Result<Notices>> on_start(actor::ActorRef<ParentMsg>, Notices notices) override { co_return notices; }
  async::Task<actor::Result<>> handle(actor::ActorRef<ParentMsg>, ParentMsg, Notices&) override { co_return actor::Result<>{}; }
  async::Task<actor::Result<>> handle_supervision(actor::ActorRef<ParentMsg>, actor::SupervisionEvent event,
                                                  Notices& notices) override {
    (void)notices.try_send(std::move(event));
    co_return actor::Result<>{};
  }
};


struct NoticeParent {
  actor::ActorRef<ParentMsg> parent;
  async::MpscReceiver<actor::SupervisionEvent> notices;
};

inline async::Task<NoticeParent> spawn_notice_parent() {
  auto [tx, rx] = async::mpsc_unbounded<actor::SupervisionEvent>();
  auto parent = co_await actor::spawn(std::nullopt, Parent{}, std::move(tx));
  if (!parent) throw std::runtime_error("parent did not start");
  co_return NoticeParent{parent->actor, std::move(rx)};
}

}  // namespace listener_core::testing
