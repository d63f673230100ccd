/*
 * Windows implementation of JournalFile: Create widens the UTF-8 path, opens it with CreateFileW,
 * which creates the file or empties an existing one, and keeps the handle in Handle. Write, Flush
 * and Close each refuse a handle already set to INVALID_HANDLE_VALUE. Close sets that value before
 * closing, so the destructor closes only handles still open. Failures carry GetLastError through
 * lastError.
 */
#include <windows.h>

#include <climits>

#include "recorder/journal_file.h"

namespace qel::recorder {
namespace {

// UTF-8 path to the wide form the Win32 file API takes.
std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  // With a null output buffer this call returns the wide length needed, which sizes out for the
  // second call.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

Error lastError(const std::string& what) {
  return SystemError(what, static_cast<int>(GetLastError()));
}

}  // namespace

struct JournalFile::Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
};

JournalFile::JournalFile(std::unique_ptr<Handle> handle, std::string path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

Result<std::unique_ptr<JournalFile>> JournalFile::Create(const std::string& path) {
  std::wstring wide = widen(path);
  // An empty result, from an empty path, is refused, and so is an embedded NUL, because c_str()
  // would end the name there and open a different file.
  if (wide.empty() || wide.find(L'\0') != std::wstring::npos) {
    return Fail(Error("open " + path + ": invalid file name"));
  }
  // FILE_SHARE_READ lets readers open the journal while it is written; CREATE_ALWAYS empties an
  // existing file.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("open " + path));
  auto handle = std::make_unique<Handle>();
  handle->h = h;
  return std::unique_ptr<JournalFile>(new JournalFile(std::move(handle), path));
}

JournalFile::~JournalFile() {
  if (handle_->h != INVALID_HANDLE_VALUE) CloseHandle(handle_->h);
}

Status JournalFile::Write(std::string_view bytes) {
  if (handle_->h == INVALID_HANDLE_VALUE) {
    return Fail(Error("write " + path_ + ": file already closed"));
  }
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so larger views go in chunks of UINT_MAX / 2 bytes, about 2
    // GiB; a 5 GiB buffer takes at least three calls.
    DWORD chunk = bytes.size() > UINT_MAX / 2 ? UINT_MAX / 2 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle_->h, bytes.data(), chunk, &written, nullptr)) {
      return Fail(lastError("write " + path_));
    }
    if (written == 0) return Fail(Error("write " + path_ + ": no progress"));
    bytes.remove_prefix(written);
  }
  return {};
}

Status JournalFile::Flush() {
  if (handle_->h == INVALID_HANDLE_VALUE) {
    return Fail(Error("sync " + path_ + ": file already closed"));
  }
  if (!FlushFileBuffers(handle_->h)) return Fail(lastError("sync " + path_));
  return {};
}

Status JournalFile::Close() {
  if (handle_->h == INVALID_HANDLE_VALUE) {
    return Fail(Error("close " + path_ + ": file already closed"));
  }
  HANDLE h = handle_->h;
  // Cleared before CloseHandle, so a failed close leaves no handle for the destructor to close
  // again.
  handle_->h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) return Fail(lastError("close " + path_));
  return {};
}

}  // namespace qel::recorder
