#pragma once
// A panic: a fault the program does not expect to recover from at the point where it happens.
// Task and actor boundaries catch it (and any other escaping exception) and report it as a panic;
// only the top of the process turns an unhandled one into exit code 101.
#include <exception>
#include <stdexcept>
#include <string>

namespace base {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

// Throws a Panic with the given message.
[[noreturn]] inline void panic(const std::string& message) { throw Panic(message); }

// The text a caught exception is reported with: the message of a std::exception (Panic included),
// or "unknown panic" for anything else. Call only inside a catch block or with a captured pointer.
std::string describe_exception(const std::exception_ptr& error);

// Exit code of a process that ends on an unhandled panic.
inline constexpr int kPanicExitCode = 101;

}  // namespace base
