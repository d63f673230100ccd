// Plain file reading and writing with owner-chosen permission bits; UTF-8 paths on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel {

// An open file; closed when destroyed (a close failure there is lost, so call Close to see it).
class File {
 public:
  // An existing file, for reading; links are followed.
  static Result<File> OpenRead(std::string_view path);
  // For writing: a missing file is created with perm (on Windows perm without 0200 gives the
  // read-only attribute); an existing one is truncated and keeps its own attributes.
  static Result<File> Create(std::string_view path, uint32_t perm);
  // As Create, but an existing file keeps its content until overwritten; call Truncate after the
  // last write. Rewriting a file in place spares the file system the cost some of them attach to
  // emptying a file with data (an early flush on close).
  static Result<File> OpenForOverwrite(std::string_view path, uint32_t perm);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Up to n bytes into buf; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t n);
  // All of data, or an error.
  Status Write(std::string_view data);
  // Size as the file system reports it now.
  Result<uint64_t> Size();
  // Cuts the file at the current position.
  Status Truncate();
  // Flushes to stable storage.
  Status Sync();
  Status Close();

 private:
  File(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  intptr_t handle_;
  std::string path_;
};

// The whole content of a file.
Result<std::string> ReadFile(std::string_view path);
// Writes data as File::Create does.
Status WriteFile(std::string_view path, std::string_view data, uint32_t perm);

}  // namespace qel
