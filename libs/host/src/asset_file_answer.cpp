#include "asset_file_answer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace host {

AssetFileAnswer answer_asset_file(const AssetScope* scope, std::string_view decoded_path,
                                  std::optional<std::string_view> range_header) {
  AssetFileAnswer answer;
  answer.status = 404;
  const std::filesystem::path path{std::string(decoded_path)};
  if (!scope || !path.is_absolute() || !scope->allows(path)) return answer;
  // The scope holds canonical paths: a link put in the file's place since is not followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return answer;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return answer;
  }
  answer.size = static_cast<std::uint64_t>(info.st_size);
  answer.mime = asset_file_mime(path);
  switch (parse_byte_range(range_header, answer.size, kMaxAssetRange, answer.range)) {
    case RangeAnswer::whole:
      answer.status = 200;
      answer.fd = fd;
      return answer;
    case RangeAnswer::unsatisfiable:
      ::close(fd);
      answer.status = 416;
      return answer;
    case RangeAnswer::partial:
      break;
  }
  answer.body.resize(answer.range.last - answer.range.first + 1);
  std::size_t done = 0;
  while (done < answer.body.size()) {
    const auto n = ::pread(fd, answer.body.data() + done, answer.body.size() - done,
                           static_cast<off_t>(answer.range.first + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != answer.body.size()) {  // the file shrank
    answer.status = 404;
    answer.body.clear();
    return answer;
  }
  answer.status = 206;
  return answer;
}

}  // namespace host
