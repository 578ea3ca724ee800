#pragma once
// Values lent to a writer: a record of std::reference_wrapper<const T> members, made only to be written,
// writes someone else's values in place, each as T itself (no copy of them first). There is no reader.
#include <functional>

#include "json/codec.hpp"

namespace json {

template <class T>
struct Codec<std::reference_wrapper<const T>> {
  template <class Out>
  static void write(Out& out, std::reference_wrapper<const T> value) {
    Codec<T>::write(out, value.get());
  }
};

}  // namespace json
