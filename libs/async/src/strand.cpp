#include <boost/asio/strand.hpp>

#include "async/core.hpp"

namespace async {

namespace {
using OtherStrand = boost::asio::strand<Executor>;
}  // namespace

Executor make_strand(const Executor& executor) {
  if (executor.target<Strand>() || executor.target<OtherStrand>()) return executor;
  if (const auto* io = executor.target<boost::asio::io_context::executor_type>()) {
    return Strand(boost::asio::require(*io, boost::asio::execution::relationship.continuation));
  }
  if (const auto* io = executor.target<StrandInner>()) return Strand(*io);
  return OtherStrand(executor);
}

Executor inner_executor(const Executor& executor) {
  if (const auto* strand = executor.target<Strand>()) {
    return boost::asio::io_context::executor_type(
        boost::asio::require(strand->get_inner_executor(), boost::asio::execution::relationship.fork));
  }
  if (const auto* strand = executor.target<OtherStrand>()) return strand->get_inner_executor();
  return executor;
}

}  // namespace async
