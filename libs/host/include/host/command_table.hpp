#pragma once
// A command surface: named handlers with typed arguments, plus the typed events of the same owner.
// Each handler takes the call first, then its declared arguments in order:
//
//   table.add("window_show", {"window"},
//             [](const host::Call& call, AppWindow window) -> host::Task<std::expected<void, MyError>> {...});
//
// Arguments are read from the call's JSON object under the camelCase form of their names, in order;
// the first that fails answers the call with "invalid args `<key>` for command `<command>`: <reason>"
// and the handler does not run. A handler returning host::Task<...> runs as its own task on the
// application's executor; any other handler runs inline on the thread that delivered the call. The
// result (a value, void, or std::expected<T, E> with E a string or a type with to_string()) answers
// the call. An exception escaping a handler is logged and answered as a rejection
// "command <command> panicked: <message>".
#include "host/args.hpp"
#include "host/call.hpp"
#include "host/descriptors.hpp"
#include "host/event.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <json/write.hpp>
#include <nlohmann/json.hpp>

#include <base/panic.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace host {

template <class T = void>
using Task = boost::asio::awaitable<T>;

namespace detail {

template <class T>
struct TaskTraits : std::false_type {};
template <class T>
struct TaskTraits<boost::asio::awaitable<T>> : std::true_type {
  using value_type = T;
};

template <class T>
struct ExpectedTraits : std::false_type {
  using value_type = T;
};
template <class T, class E>
struct ExpectedTraits<std::expected<T, E>> : std::true_type {
  using value_type = T;
};

template <class F>
struct HandlerTraits : HandlerTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct HandlerTraits<R (*)(const Call&, A...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class... A>
struct HandlerTraits<R (C::*)(const Call&, A...) const> : HandlerTraits<R (*)(const Call&, A...)> {};
template <class C, class R, class... A>
struct HandlerTraits<R (C::*)(const Call&, A...)> : HandlerTraits<R (*)(const Call&, A...)> {};

template <class T>
struct IsJsonText : std::false_type {};
template <class T>
struct IsJsonText<JsonText<T>> : std::true_type {};

// The JSON text of a result, written by libs/json in each record's declared key order (optionals,
// also inside vectors, become null); a result written as text already is taken as it is.
template <class T>
std::string answer_text(T&& value) {
  using V = std::decay_t<T>;
  if constexpr (IsJsonText<V>::value) {
    return std::forward<T>(value).text;
  } else if constexpr (std::is_same_v<V, std::monostate> || std::is_same_v<V, std::nullptr_t>) {
    return "null";
  } else {
    return json::to_text(value);
  }
}

template <class E>
std::string error_text(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string>) return std::string(error);
  else return std::string(error.to_string());
}

template <class R>
void answer(const Call& call, R&& result) {
  using V = std::decay_t<R>;
  if constexpr (ExpectedTraits<V>::value) {
    if (!result) {
      call.responder.reject(error_text(result.error()));
    } else if constexpr (std::is_void_v<typename V::value_type>) {
      call.responder.resolve(nullptr);
    } else {
      call.responder.resolve_text(answer_text(std::move(*result)));
    }
  } else {
    call.responder.resolve_text(answer_text(std::forward<R>(result)));
  }
}

void answer_panic(const Call& call, std::exception_ptr error);

// name_values is read only by the fold, which is empty for a command without arguments.
template <class Tuple, std::size_t... I>
std::optional<Tuple> read_args(const Call& call, const std::vector<std::string>& keys,
                               [[maybe_unused]] bool name_values, std::index_sequence<I...>) {
  std::tuple<std::optional<std::tuple_element_t<I, Tuple>>...> values;
  bool ok = true;
  // In order; stops at the first failure.
  ((ok = ok && [&] {
     auto read = read_arg<std::tuple_element_t<I, Tuple>>(call, keys[I]);
     if (!read) {
       call.responder.reject(invalid_args_text(keys[I], call.command,
                                               name_values ? read.error() : without_argument_values(read.error())));
       return false;
     }
     std::get<I>(values).emplace(std::move(*read));
     return true;
   }()),
   ...);
  if (!ok) return std::nullopt;
  return Tuple{std::move(*std::get<I>(values))...};
}

template <class F, class Args>
Task<void> run_task(F handler, Call call, Args args) {
  std::exception_ptr failure;
  try {
    using Awaited = typename TaskTraits<typename HandlerTraits<F>::Result>::value_type;
    if constexpr (std::is_void_v<Awaited>) {
      co_await std::apply([&](auto&... a) { return handler(call, std::move(a)...); }, args);
      call.responder.resolve(nullptr);
    } else {
      auto result = co_await std::apply([&](auto&... a) { return handler(call, std::move(a)...); }, args);
      answer(call, std::move(result));
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  answer_panic(call, failure);
}

template <class R>
TypeDesc describe_result(TypeRegistry& types) {
  if constexpr (TaskTraits<R>::value) return describe_result<typename TaskTraits<R>::value_type>(types);
  else if constexpr (ExpectedTraits<R>::value) return describe<typename ExpectedTraits<R>::value_type>(types);
  else return describe<R>(types);
}

template <class R>
constexpr bool has_error_result() {
  if constexpr (TaskTraits<R>::value) return has_error_result<typename TaskTraits<R>::value_type>();
  else return ExpectedTraits<R>::value;
}

template <class Tuple, std::size_t... I>
std::vector<ArgDescriptor> describe_args(TypeRegistry& types, const std::vector<std::string>& names,
                                         const std::vector<std::string>& keys, std::index_sequence<I...>) {
  return {ArgDescriptor{names[I], keys[I], describe<std::tuple_element_t<I, Tuple>>(types)}...};
}

}  // namespace detail

class CommandTable {
 public:
  template <class F>
  CommandTable& add(std::string name, std::vector<std::string> arg_names, F handler, std::string docs = {});

  // The argument errors of the commands added after this call name no value the caller sent (a string,
  // number, variant name): for arguments that may carry a credential.
  CommandTable& hide_argument_values() {
    name_values_ = false;
    return *this;
  }

  // The commands added after this call that answer std::expected<T, E> declare E (written as a string)
  // as their error type: their generated bindings resolve to {status: "ok", data} or {status: "error",
  // error} instead of rejecting with the error's text.
  CommandTable& declare_error_types() {
    declare_errors_ = true;
    return *this;
  }

  // Exports a type that no command or event names, for the front end's bindings.
  template <class T>
  CommandTable& type() {
    host::describe<T>(types_);
    return *this;
  }

  template <class P>
  CommandTable& event(const Event<P>& event) {
    events_.push_back(event.descriptor(types_));
    return *this;
  }

  // Runs the command the call names (taking the call); false, the call left untouched, when the
  // table has no such command.
  bool dispatch(Call&& call) const;
  bool contains(std::string_view name) const { return entries_.contains(name); }
  // The commands' names, in byte order.
  std::vector<std::string> names() const;

  // Commands in the order they were added, and the events.
  ApiDescriptor descriptor(std::string plugin) const;
  const TypeRegistry& types() const { return types_; }

 private:
  struct Entry {
    std::function<void(Call)> run;
    CommandDescriptor descriptor;
  };
  void insert(Entry entry);

  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<std::string> order_;
  std::vector<EventDescriptor> events_;
  TypeRegistry types_;
  bool name_values_ = true;
  bool declare_errors_ = false;
};

template <class F>
CommandTable& CommandTable::add(std::string name, std::vector<std::string> arg_names, F handler,
                                std::string docs) {
  using Traits = detail::HandlerTraits<F>;
  using Args = typename Traits::Args;
  using Result = typename Traits::Result;
  constexpr bool is_async = detail::TaskTraits<Result>::value;
  constexpr auto arity = std::tuple_size_v<Args>;
  if (arg_names.size() != arity)
    base::panic("command " + name + " declares " + std::to_string(arg_names.size()) + " argument names for " +
                std::to_string(arity) + " arguments");

  std::vector<std::string> keys;
  for (const auto& arg : arg_names) keys.push_back(snake_to_camel(arg));
  CommandDescriptor descriptor{name, is_async,
                               detail::describe_args<Args>(types_, arg_names, keys, std::make_index_sequence<arity>{}),
                               detail::describe_result<Result>(types_), std::move(docs), std::nullopt};
  if (declare_errors_ && detail::has_error_result<Result>()) descriptor.error = TypeDesc::of(TypeDesc::Kind::string);

  auto run = [handler = std::move(handler), keys = std::move(keys), name_values = name_values_](Call call) {
    auto args = detail::read_args<Args>(call, keys, name_values, std::make_index_sequence<arity>{});
    if (!args) return;
    if constexpr (is_async) {
      auto executor = call.app.executor();
      boost::asio::co_spawn(executor, detail::run_task(handler, std::move(call), std::move(*args)),
                            [](std::exception_ptr) {});
    } else {
      try {
        if constexpr (std::is_void_v<Result>) {
          std::apply([&](auto&... a) { handler(call, std::move(a)...); }, *args);
          call.responder.resolve(nullptr);
        } else {
          detail::answer(call, std::apply([&](auto&... a) { return handler(call, std::move(a)...); }, *args));
        }
      } catch (...) {
        detail::answer_panic(call, std::current_exception());
      }
    }
  };
  insert(Entry{std::move(run), std::move(descriptor)});
  return *this;
}

}  // namespace host
