#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "recorder/journal_file.h"

namespace qel::recorder {

struct JournalFile::Handle {
  int fd = -1;
};

JournalFile::JournalFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

Result<std::unique_ptr<JournalFile>> JournalFile::Create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(SystemError("open " + path, errno));
  auto handle = std::make_unique<Handle>();
  handle->fd = fd;
  return std::unique_ptr<JournalFile>(new JournalFile(std::move(handle), path));
}

JournalFile::~JournalFile() {
  if (handle_->fd >= 0) ::close(handle_->fd);
}

Status JournalFile::Write(std::string_view bytes) {
  if (handle_->fd < 0) return Fail(Error("write " + path_ + ": file already closed"));
  // One write normally takes the whole line; a short write (a full disk, a signal) continues
  // where it stopped so that no line is ever left half-written by us.
  while (!bytes.empty()) {
    ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write " + path_, errno));
    }
    if (n == 0) return Fail(Error("write " + path_ + ": no progress"));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status JournalFile::Flush() {
  if (handle_->fd < 0) return Fail(Error("sync " + path_ + ": file already closed"));
  int rc;
  do {
    rc = ::fdatasync(handle_->fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(SystemError("sync " + path_, errno));
  return {};
}

Status JournalFile::Close() {
  if (handle_->fd < 0) return Fail(Error("close " + path_ + ": file already closed"));
  int fd = handle_->fd;
  handle_->fd = -1;
  // The descriptor is released even when close reports an error; retrying could close another.
  if (::close(fd) != 0) return Fail(SystemError("close " + path_, errno));
  return {};
}

}  // namespace qel::recorder
