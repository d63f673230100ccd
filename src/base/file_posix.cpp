/*
 * Implements File over POSIX descriptors kept in handle_, with -1 marking a moved-from or closed
 * object. Every failure becomes a SystemError reading "op path: message".
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file.h"

namespace qel {
namespace {

Error Errno(std::string_view op, std::string_view p, int code) {
  return SystemError(std::string(op) + " " + std::string(p), code);
}

Result<int> OpenWith(std::string_view op, std::string_view path, int flags, mode_t perm) {
  // An embedded NUL would silently cut the path handed to open, so such paths fail with EINVAL
  // without echoing the path.
  if (path.find('\0') != std::string_view::npos) return Fail(Errno(op, "(path with NUL)", EINVAL));
  std::string p(path);
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor out of child processes; an open interrupted by a signal is
    // retried.
    fd = ::open(p.c_str(), flags | O_CLOEXEC, perm);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Errno(op, path, errno));
  return fd;
}

}  // namespace

Result<File> File::OpenRead(std::string_view path) {
  auto fd = OpenWith("open", path, O_RDONLY, 0);
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path));
}

Result<File> File::Create(std::string_view path, uint32_t perm) {
  // Only the permission bits of perm reach open, which applies the process umask to them when it
  // creates the file.
  auto fd = OpenWith("open", path, O_WRONLY | O_CREAT | O_TRUNC, static_cast<mode_t>(perm & 0777));
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path));
}

Result<File> File::OpenForOverwrite(std::string_view path, uint32_t perm) {
  auto fd = OpenWith("open", path, O_WRONLY | O_CREAT, static_cast<mode_t>(perm & 0777));
  if (!fd) return Fail(fd.error());
  return File(*fd, std::string(path));
}

Status File::Truncate() {
  const int fd = static_cast<int>(handle_);
  // The current offset, the end of the data just written, is where the file is cut.
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(fd, at) != 0) return Fail(Errno("truncate", path_, errno));
  return {};
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  // -1 leaves the source with nothing for its destructor or Close to release.
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<size_t> File::Read(char* buf, size_t n) {
  while (true) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(Errno("read", path_, errno));
  }
}

Status File::Write(std::string_view data) {
  while (!data.empty()) {
    ssize_t put = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return Fail(Errno("write", path_, errno));
    }
    // write may take fewer bytes than offered, so the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

Result<uint64_t> File::Size() {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return Fail(Errno("stat", path_, errno));
  return static_cast<uint64_t>(st.st_size);
}

Status File::Sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return Fail(Errno("sync", path_, errno));
  return {};
}

Status File::Close() {
  if (handle_ < 0) return {};
  int fd = static_cast<int>(handle_);
  // Marked closed before close runs, so a second Close or the destructor does nothing; an EINTR
  // from close is not reported.
  handle_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return Fail(Errno("close", path_, errno));
  return {};
}

}  // namespace qel
