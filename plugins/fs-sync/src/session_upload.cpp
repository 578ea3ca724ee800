// The "session-file" upload: the browser's file streamed into the session's imports folder.
#include "fs-sync-plugin/upload.hpp"

#include "fs-sync-plugin/vault.hpp"

#include <fs-sync-core/attachments.hpp>
#include <fs-sync-core/vault_dir.hpp>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace fs_sync_plugin {

namespace {

using fs_sync_core::VaultDir;
using Refusal = host::UploadRefusal;

std::unexpected<Refusal> refused(unsigned status, std::string message) {
  return std::unexpected(Refusal{status, std::move(message)});
}

Refusal io_refusal(int code) {
  if (code == ENOSPC || code == EDQUOT) return {507, "There is no room left on the disk for this file."};
  return {500, "The file could not be written: " + std::system_category().message(code) + "."};
}

class SessionUpload : public host::UploadSink {
 public:
  SessionUpload(VaultDir imports, std::string name, std::string temp, int fd)
      : imports_(std::move(imports)), name_(std::move(name)), temp_(std::move(temp)), fd_(fd) {}
  SessionUpload(const SessionUpload&) = delete;
  SessionUpload& operator=(const SessionUpload&) = delete;

  ~SessionUpload() override {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_) ::unlinkat(imports_.fd(), temp_.c_str(), 0);
  }

  std::expected<void, Refusal> write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const auto written = ::write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return std::unexpected(io_refusal(errno));
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  std::expected<std::string, Refusal> finish() override {
    if (::fsync(fd_) != 0) return std::unexpected(io_refusal(errno));
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return std::unexpected(io_refusal(errno));
    for (std::size_t n = 0; n < fs_sync_core::kMaxNameCandidates; ++n) {
      const auto candidate = fs_sync_core::numbered_file_name(name_, n);
      if (::renameat2(imports_.fd(), temp_.c_str(), imports_.fd(), candidate.c_str(), RENAME_NOREPLACE) == 0) {
        placed_ = true;
        ::fsync(imports_.fd());
        return nlohmann::json{{"path", path_text(imports_.path() / candidate)}, {"name", candidate}}.dump();
      }
      if (errno != EEXIST) return std::unexpected(io_refusal(errno));
    }
    return std::unexpected(Refusal{409, "The imports folder holds too many files named “" + name_ + "”."});
  }

 private:
  VaultDir imports_;
  std::string name_;
  std::string temp_;
  int fd_;
  bool placed_ = false;
};

// A new file in `dir` named ".upload-<pid>-<n>.part", created exclusively; its name and descriptor.
std::expected<std::pair<std::string, int>, Refusal> create_temp(const VaultDir& dir) {
  static std::atomic<std::uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = ".upload-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".part";
    const int fd = ::openat(dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{std::move(name), fd};
    if (errno != EEXIST) return std::unexpected(io_refusal(errno));
  }
  return std::unexpected(io_refusal(EEXIST));
}

}  // namespace

std::expected<std::unique_ptr<host::UploadSink>, Refusal> open_session_upload(const host::AppHandle& app,
                                                                             const host::UploadRequest& request) {
  const auto id = request.params.find("sessionId");
  const auto requested = request.params.find("name");
  if (id == request.params.end() || requested == request.params.end())
    return refused(400, "The upload names no session or no file.");
  auto name = fs_sync_core::validate_file_name(requested->second);
  if (!name) return refused(400, "“" + requested->second + "” cannot be used as a file name.");
  auto session = open_session_dir(app, id->second, fs_sync_core::Missing::create);
  if (!session) return refused(400, "The file could not be stored with this session: " + session.error().to_string() + ".");
  auto imports = fs_sync_core::open_vault_dir(*session, std::string(kSessionImportsFolder), fs_sync_core::Missing::create);
  if (!imports) return refused(400, "The file could not be stored with this session: " + imports.error().to_string() + ".");
  auto temp = create_temp(*imports);
  if (!temp) return std::unexpected(std::move(temp.error()));
  return std::make_unique<SessionUpload>(std::move(*imports), std::move(*name), std::move(temp->first), temp->second);
}

void register_session_uploads(const host::AppHandle& app) {
  auto uploads = app.try_state<std::shared_ptr<host::Uploads>>();
  if (!uploads || !*uploads) return;
  (*uploads)->add(std::string(kSessionUploadKind),
                  host::UploadKind{
                      .max_bytes = kSessionUploadMaxBytes,
                      .windows = {"main"},
                      .open = [app](const host::UploadRequest& request) { return open_session_upload(app, request); },
                  });
}

}  // namespace fs_sync_plugin
