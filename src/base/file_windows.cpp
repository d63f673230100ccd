/*
 * Implements File over Win32 handles stored as intptr_t in handle_, with INVALID_HANDLE_VALUE
 * (kClosed) marking a moved-from or closed object. Paths go through path::ToWin32 before
 * CreateFileW, and a conversion failure gets "open path" in front. Reads and writes go in pieces
 * of at most 1 GiB, since the Win32 calls take a DWORD count.
 */
#include <windows.h>

#include "base/file.h"
#include "base/path.h"

namespace qel {
namespace {

// The default argument reads GetLastError at the call, so this must come straight after the
// failing call.
Error LastError(std::string_view op, std::string_view p, DWORD code = GetLastError()) {
  return SystemError(std::string(op) + " " + std::string(p), static_cast<int>(code));
}

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
intptr_t FromHandle(HANDLE h) { return reinterpret_cast<intptr_t>(h); }
const intptr_t kClosed = FromHandle(INVALID_HANDLE_VALUE);

}  // namespace

Result<File> File::OpenRead(std::string_view path) {
  auto w = path::ToWin32(path);
  if (!w) return Fail(w.error().Context("open " + std::string(path)));
  // Other handles may read, write or delete the file while it is open; the sequential-scan flag
  // only hints at the access pattern.
  HANDLE h = CreateFileW(w->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  return File(FromHandle(h), std::string(path));
}

Result<File> File::Create(std::string_view path, uint32_t perm) {
  auto w = path::ToWin32(path);
  if (!w) return Fail(w.error().Context("open " + std::string(path)));
  // Only the owner write bit 0200 matters here: without it a newly created file gets the read-only
  // attribute.
  const DWORD attrs = (perm & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // OPEN_ALWAYS then truncation, rather than CREATE_ALWAYS, so an existing file keeps its
  // attributes as it would on POSIX.
  HANDLE h = CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  File f(FromHandle(h), std::string(path));
  // The new handle sits at offset 0, so SetEndOfFile empties the file; if that fails, f's
  // destructor closes the handle.
  if (!SetEndOfFile(h)) return Fail(LastError("truncate", path));
  return f;
}

Result<File> File::OpenForOverwrite(std::string_view path, uint32_t perm) {
  auto w = path::ToWin32(path);
  if (!w) return Fail(w.error().Context("open " + std::string(path)));
  const DWORD attrs = (perm & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", path));
  return File(FromHandle(h), std::string(path));
}

Status File::Truncate() {
  if (!SetEndOfFile(AsHandle(handle_))) return Fail(LastError("truncate", path_));
  return {};
}

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kClosed;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kClosed) CloseHandle(AsHandle(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() {
  if (handle_ != kClosed) CloseHandle(AsHandle(handle_));
}

Result<size_t> File::Read(char* buf, size_t n) {
  constexpr size_t kMaxChunk = 1u << 30;
  DWORD got = 0;
  // At most 1 GiB per call; a shorter count is normal and the caller reads again.
  const DWORD want = static_cast<DWORD>(n < kMaxChunk ? n : kMaxChunk);
  if (!::ReadFile(AsHandle(handle_), buf, want, &got, nullptr)) {
    DWORD err = GetLastError();
    // End of file and a broken pipe both read as 0 bytes, the end signal File's callers look for.
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return size_t{0};
    return Fail(LastError("read", path_, err));
  }
  return static_cast<size_t>(got);
}

Status File::Write(std::string_view data) {
  constexpr size_t kMaxChunk = 1u << 30;
  while (!data.empty()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(data.size() < kMaxChunk ? data.size() : kMaxChunk);
    if (!::WriteFile(AsHandle(handle_), data.data(), want, &put, nullptr)) {
      return Fail(LastError("write", path_));
    }
    // put may be less than want, so the loop resumes after what was written.
    data.remove_prefix(put);
  }
  return {};
}

Result<uint64_t> File::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle_), &size)) return Fail(LastError("stat", path_));
  return static_cast<uint64_t>(size.QuadPart);
}

Status File::Sync() {
  if (!FlushFileBuffers(AsHandle(handle_))) return Fail(LastError("sync", path_));
  return {};
}

Status File::Close() {
  if (handle_ == kClosed) return {};
  HANDLE h = AsHandle(handle_);
  // Marked closed first, so a second Close or the destructor does nothing even when CloseHandle
  // fails.
  handle_ = kClosed;
  if (!CloseHandle(h)) return Fail(LastError("close", path_));
  return {};
}

}  // namespace qel
