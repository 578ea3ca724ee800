#include "brevanto-upload/digest.hpp"

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <vector>

namespace brevanto_upload {

std::expected<std::string, storage::IoError> file_content_md5(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(storage::IoError::from_errno(errno));
  struct Closing {
    int fd;
    ~Closing() { ::close(fd); }
  } closing{fd};
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1)
    return std::unexpected(storage::IoError{"MD5 is not available", {}});
  std::vector<unsigned char> buffer(1024 * 1024);
  for (;;) {
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(storage::IoError::from_errno(errno));
    if (got == 0) break;
    EVP_DigestUpdate(md5.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_DigestFinal_ex(md5.get(), digest.data(), &size);
  std::string text(4 * ((size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest.data(), static_cast<int>(size));
  return text;
}

}  // namespace brevanto_upload
