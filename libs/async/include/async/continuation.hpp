#pragma once
// A completion token adapter: `co_await socket.async_write_some(buffers, async::as_continuation(token))`.
// The operation's completion is declared a continuation of the code that started it. An operation that
// completes at once (a socket write the kernel takes whole) then queues its completion on the starting
// thread's own queue, to run there as soon as the awaiting coroutine has suspended, instead of waking an
// idle thread of the runtime to run it. Use it where the code that starts the operation does nothing
// but wait for it. A completion from another thread (the reactor's, an outside thread) goes as before.
#include <type_traits>
#include <utility>

#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>

namespace async {

template <class Token>
struct AsContinuation {
  Token token;
};

template <class Token>
constexpr AsContinuation<std::decay_t<Token>> as_continuation(Token&& token) {
  return {std::forward<Token>(token)};
}

namespace detail {

template <class Handler>
struct ContinuationHandler {
  Handler handler;

  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }

  // Asio's hook (found by argument-dependent lookup) for "this completion continues the caller's work".
  friend bool asio_handler_is_continuation(ContinuationHandler*) { return true; }
};

template <class Initiation>
struct ContinuationInitiation {
  Initiation initiation;

  template <class Handler, class... Args>
  void operator()(Handler&& handler, Args&&... args) {  // called once
    std::move(initiation)(ContinuationHandler<std::decay_t<Handler>>{std::forward<Handler>(handler)},
                          std::forward<Args>(args)...);
  }
};

}  // namespace detail
}  // namespace async

namespace boost::asio {

template <class Token, class... Signatures>
struct async_result<async::AsContinuation<Token>, Signatures...> {
  template <class Initiation, class RawToken, class... Args>
  static auto initiate(Initiation&& initiation, RawToken&& token, Args&&... args) {
    // The wrapped token as the caller holds it (a bound token's own initiation takes it non-const).
    return async_initiate<decltype((token.token)), Signatures...>(
        async::detail::ContinuationInitiation<std::decay_t<Initiation>>{std::forward<Initiation>(initiation)},
        token.token, std::forward<Args>(args)...);
  }
};

// The handler's executor, allocator and cancellation slot are those of the handler it wraps.
template <template <class, class> class Associator, class Handler, class DefaultCandidate>
struct associator<Associator, async::detail::ContinuationHandler<Handler>, DefaultCandidate>
    : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const async::detail::ContinuationHandler<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const async::detail::ContinuationHandler<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};

}  // namespace boost::asio
