// The host file under a flight journal: created or emptied with owner-only permission bits, written
// with whole-buffer writes and flushed to stable storage (fdatasync on POSIX hosts,
// FlushFileBuffers on Windows). Not thread-safe; the recorder's lock serialises it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel::recorder {

class JournalFile {
 public:
  // Opens path write-only, creating it (0600) or truncating it.
  static Result<std::unique_ptr<JournalFile>> Create(const std::string& path);
  ~JournalFile();  // closes when still open, ignoring errors
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // Writes all of bytes at the end of what was written before.
  Status Write(std::string_view bytes);
  // Forces what was written to stable storage.
  Status Flush();
  Status Close();

 private:
  struct Handle;
  explicit JournalFile(std::unique_ptr<Handle> handle, std::string path);
  std::unique_ptr<Handle> handle_;
  std::string path_;
};

}  // namespace qel::recorder
