#pragma once
// Secret material in memory: fixed-size key bytes and texts built from them. Both are move-only,
// overwrite their bytes with zeros when destroyed, reassigned or moved from, and print only a
// redacted form, so a secret never reaches a log or a test's failure message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace e2ee {

namespace detail {
// Zeros that the optimiser may not remove (sodium_memzero).
void wipe_memory(void* data, std::size_t size) noexcept;
// Constant-time comparison of equal-sized buffers.
bool equal_memory(const void* a, const void* b, std::size_t size) noexcept;
}  // namespace detail

// N secret bytes. `Tag` tells kinds of key apart (a recovery key is not a device secret).
template <std::size_t N, class Tag = void>
class SecretBytes {
 public:
  static constexpr std::size_t kSize = N;

  SecretBytes() { bytes_.fill(0); }
  explicit SecretBytes(std::span<const std::uint8_t, N> from) { std::copy(from.begin(), from.end(), bytes_.begin()); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  // An independent copy that wipes its own bytes; the only way to duplicate a secret.
  SecretBytes clone() const { return SecretBytes(bytes()); }

  std::span<const std::uint8_t, N> bytes() const { return std::span<const std::uint8_t, N>(bytes_); }
  std::span<std::uint8_t, N> mutable_bytes() { return std::span<std::uint8_t, N>(bytes_); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

  void wipe() noexcept { detail::wipe_memory(bytes_.data(), N); }
  bool is_zero() const {
    std::uint8_t any = 0;
    for (auto b : bytes_) any |= b;
    return any == 0;
  }
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return detail::equal_memory(a.bytes_.data(), b.bytes_.data(), N);
  }
  friend std::ostream& operator<<(std::ostream& out, const SecretBytes&) {
    return out << "SecretBytes<" << N << ">(redacted)";
  }

 private:
  std::array<std::uint8_t, N> bytes_;
};

// A text or byte buffer holding secret material (a key text, a decrypted key): wiped over its whole
// capacity when destroyed, reassigned or moved from.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      wipe();
      value_ = std::move(other.value_);
      other.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }

  std::string_view view() const { return value_; }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  // The buffer to fill in place (its old bytes are wiped first when it has to grow: reserve ahead).
  std::string& buffer() { return value_; }
  // A plain copy, for the one place a secret leaves (a command's answer to the front end).
  std::string reveal_copy() const { return value_; }

  void wipe() noexcept {
    detail::wipe_memory(value_.data(), value_.capacity());
    value_.clear();
  }
  friend std::ostream& operator<<(std::ostream& out, const SecretString&) { return out << "SecretString(redacted)"; }

 private:
  std::string value_;
};

// Wipes a plain string the caller owns (a JSON argument that carried a key text).
inline void wipe_string(std::string& text) noexcept {
  detail::wipe_memory(text.data(), text.capacity());
  text.clear();
}

}  // namespace e2ee
