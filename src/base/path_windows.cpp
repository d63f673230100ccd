// File-system functions of Windows. Every call is the UTF-16 (W) form; paths stay UTF-8 outside.
#define _CRT_RAND_S
#include <windows.h>
// windows.h first
#include <sddl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/path.h"
#include "base/path_walk.h"

namespace qel::path {
namespace {

namespace win = windows;

// The default argument is evaluated at each call, so it reads the thread's last error at that
// moment. LastError must therefore be called before any other API call that could overwrite it.
Error LastError(std::string_view op, std::string_view p, DWORD code = GetLastError()) {
  std::string what(op);
  what += ' ';
  what += p;
  return SystemError(what, static_cast<int>(code));
}

// Deleter for a unique_ptr holding a HANDLE. It skips both INVALID_HANDLE_VALUE and null, the two
// values Win32 calls use for "no handle", so a failed open is never closed.
struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A path in the form the Win32 API returns for final paths, turned back into the usual form:
// \\?\C:\x becomes C:\x and \\?\UNC\host\share\x becomes \\host\share\x.
std::string StripDevicePrefix(std::string p) {
  // The 8 characters of "\\?\UNC\" are dropped and two backslashes are put back, so
  // "\\?\UNC\host\share\x" becomes "\\host\share\x".
  if (p.rfind(R"(\\?\UNC\)", 0) == 0) return R"(\\)" + p.substr(8);
  if (p.rfind(R"(\\?\)", 0) == 0 && p.size() >= 6 && p[5] == ':') return p.substr(4);
  return p;
}

// Access 0 asks for no read or write right, which is enough to query attributes and names, and
// full sharing keeps the open from blocking other users of the file. Without follow,
// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target.
Result<UniqueHandle> OpenForQuery(std::string_view op, std::string_view p, bool follow) {
  auto w = ToWin32(p);
  if (!w) return Fail(w.error().Context(std::string(op) + " " + std::string(p)));
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders too
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileW(w->c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError(op, p));
  return UniqueHandle(h);
}

// Only the read-only attribute feeds the mode: a read-only folder gives 0555, a writable file
// 0666.
uint32_t ModeOf(DWORD attributes) {
  const bool dir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (dir) return read_only ? 0555 : 0777;
  return read_only ? 0444 : 0666;
}

// A reparse point that stands for another name (symbolic link, junction, and the link form Wine
// uses for host links) is a link; other reparse points (cloud placeholders, dedup) are content.
FileType TypeOf(DWORD attributes, DWORD reparse_tag) {
  // The link test comes first because a junction or folder link also carries
  // FILE_ATTRIBUTE_DIRECTORY and would otherwise be walked as a folder. A caller with no tag
  // passes 0, which is no name surrogate.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag)) {
    return FileType::kSymlink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileType::kDirectory;
  // A device entry is kOther even without the directory bit.
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return FileType::kOther;
  return FileType::kRegular;
}

// The file exists and is not a folder (the executable search's notion of a hit).
bool IsFileNotDir(const std::string& p) {
  // GetFileAttributesW follows links, so a link to an existing file counts as a hit. A path that
  // cannot be converted is simply no hit.
  auto w = ToWin32(p);
  if (!w) return false;
  DWORD a = GetFileAttributesW(w->c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The dot must come after the last ':', '\' or '/'. "tool.exe" has an extension; "C:\a.b\tool" has
// none, because its dot at index 4 comes before the separator at index 6.
bool HasExt(std::string_view p) {
  size_t dot = p.rfind('.');
  size_t sep = p.find_last_of(":\\/");
  return dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep);
}

// A lowercased copy of PATHEXT is split on ';' and each entry gets a leading dot, so ".COM;EXE;;"
// gives ".com" and ".exe". An unset, unconvertible or empty PATHEXT falls back to the four classic
// extensions.
std::vector<std::string> ExecutableExtensions() {
  std::vector<std::string> exts;
  const wchar_t* raw = _wgetenv(L"PATHEXT");
  std::string list;
  if (raw != nullptr) {
    if (auto n = Narrow(raw)) list = *n;
  }
  // Only ASCII A to Z are lowered; every other byte of the UTF-8 text stays as it is.
  for (char& c : list) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  size_t start = 0;
  // The <= lets a final entry with no ';' after it be read. Once no ';' is left, end becomes
  // list.size(), start moves past it and the loop ends.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string e = list.substr(start, end - start);
    if (!e.empty()) exts.push_back(e[0] == '.' ? e : "." + e);
    start = end + 1;
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

// file itself when it has an extension and exists, else file plus the first extension that
// names an existing file.
Result<std::string> FindExecutable(const std::string& file, const std::vector<std::string>& exts) {
  // A name with an extension is tried as it is first. When that fails, or the name has no
  // extension, each extension is appended in PATHEXT order, so "tool" tries "tool.com" before
  // "tool.exe" and "a.b" may become "a.b.exe".
  if (HasExt(file) && IsFileNotDir(file)) return file;
  for (const std::string& e : exts) {
    std::string candidate = file + e;
    if (IsFileNotDir(candidate)) return candidate;
  }
  return Fail(Error("not found"));
}

// The SDDL access list "only the current user, full control, inherited by everything inside".
Result<std::wstring> OwnerOnlySddl() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Fail(SystemError("open process token", static_cast<int>(GetLastError())));
  }
  UniqueHandle token_closer(token);
  DWORD size = 0;
  // This first call only learns the buffer size and is expected to fail; a size still 0 afterwards
  // means even that failed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    return Fail(SystemError("read token user", static_cast<int>(GetLastError())));
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &sid)) {
    return Fail(SystemError("format user id", static_cast<int>(GetLastError())));
  }
  // "D:P" marks the list as protected, so the parent folder's entries are not inherited. The
  // single allow entry grants full access (FA) to the user's SID and is inherited by files and
  // folders inside (OICI). The SID string is allocated by the system and released with LocalFree.
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  return sddl;
}

// Works like the POSIX walk: the whole folder is listed through the "*" pattern, the find handle
// closed, the names sorted by their UTF-8 bytes (so letter case affects the order), then visited
// and recursed.
Status WalkDir(const std::string& dir,
               const std::function<Status(const std::string&, FileType)>& visit) {
  auto pattern = ToWin32(win::Join(dir, "*"));
  if (!pattern) return Fail(pattern.error());
  WIN32_FIND_DATAW fd{};
  // FindExInfoBasic leaves out short 8.3 names and FIND_FIRST_EX_LARGE_FETCH asks for bigger
  // batches; neither changes which entries appear.
  HANDLE h = FindFirstFileExW(pattern->c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                              nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return Fail(LastError("open", dir));
  struct Entry {
    std::string name;
    FileType type;
  };
  std::vector<Entry> entries;
  {
    std::unique_ptr<void, BOOL (*)(HANDLE)> closer(h, FindClose);
    do {
      std::wstring_view wname(fd.cFileName);
      // continue inside a do-while jumps to the condition, so FindNextFileW still advances past
      // "." and "..".
      if (wname == L"." || wname == L"..") continue;
      auto name = Narrow(wname);
      if (!name) return Fail(name.error().Context("read " + dir));
      // For a reparse point, dwReserved0 holds its tag, so links are typed from the listing
      // without another open; for other entries TypeOf ignores it.
      entries.push_back({std::move(*name), TypeOf(fd.dwFileAttributes, fd.dwReserved0)});
    } while (FindNextFileW(h, &fd));
    // Read right after the loop: only ERROR_NO_MORE_FILES marks a normal end, and any other code
    // means the listing failed.
    DWORD err = GetLastError();
    if (err != ERROR_NO_MORE_FILES) return Fail(LastError("read", dir, err));
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const Entry& e : entries) {
    std::string child = win::Join(dir, e.name);
    if (auto st = visit(child, e.type); !st) {
      if (Is(st.error(), ErrSkipDir)) continue;
      return st;
    }
    // Only entries typed as folders are entered; links and junctions were typed kSymlink and are
    // never followed.
    if (e.type == FileType::kDirectory) {
      if (auto st = WalkDir(child, visit); !st) return st;
    }
  }
  return {};
}

}  // namespace

// Two passes: the first call only measures the UTF-16 length, the second fills a string of that
// size. MB_ERR_INVALID_CHARS makes a bad byte sequence fail instead of becoming a replacement
// character. Empty input is handled first because the call returns 0 for it, which would read as
// failure.
Result<std::wstring> Widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  // The length is passed explicitly, so no terminator is counted or written into the output.
  const int in = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
  if (n <= 0) return Fail(Error("text is not valid UTF-8"));
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, out.data(), n);
  return out;
}

// Same two-pass shape; WC_ERR_INVALID_CHARS rejects unpaired surrogates, which have no UTF-8 form.
Result<std::string> Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  const int in = static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in, nullptr, 0,
                              nullptr, nullptr);
  if (n <= 0) return Fail(Error("text is not valid UTF-16"));
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), in, out.data(), n, nullptr,
                      nullptr);
  return out;
}

Result<std::wstring> ToWin32(std::string_view p) {
  if (p.find('\0') != std::string_view::npos) return Fail(Error("path holds a NUL byte"));
  // Paths past the classic limit need the \\?\ form, which the system takes literally: it must
  // already be clean and use backslashes.
  constexpr size_t kClassicLimit = 240;
  // VolumeNameLen 2 means a drive letter and colon, such as "C:". The limit counts UTF-8 bytes,
  // which are never fewer than the UTF-16 units the system counts, so any path of 240 or more
  // UTF-16 units also takes this branch.
  if (p.size() >= kClassicLimit && win::IsAbs(p) && win::VolumeNameLen(p) == 2) {
    return Widen(R"(\\?\)" + win::Clean(p));
  }
  if (p.size() >= kClassicLimit && win::IsAbs(p) && p.size() > 2 && win::IsSeparator(p[0]) &&
      win::IsSeparator(p[1]) && p[2] != '?' && p[2] != '.') {
    return Widen(R"(\\?\UNC\)" + win::Clean(p).substr(2));
  }
  return Widen(p);
}

// With no buffer, GetCurrentDirectoryW returns the size needed including the terminator. The
// second call returns the length without it, which the resize keeps.
Result<std::string> Getwd() {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  n = GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return Fail(SystemError("getwd", static_cast<int>(GetLastError())));
  buf.resize(n);
  return Narrow(buf);
}

Result<std::string> Abs(std::string_view p) {
  // GetFullPathNameW fails on an empty name, so "" yields the current folder directly.
  if (p.empty()) return Getwd();
  auto w = ToWin32(p);
  if (!w) return Fail(w.error().Context("abs " + std::string(p)));
  DWORD n = GetFullPathNameW(w->c_str(), 0, nullptr, nullptr);
  if (n == 0) return Fail(LastError("abs", p));
  std::wstring buf(n, L'\0');
  n = GetFullPathNameW(w->c_str(), n, buf.data(), nullptr);
  if (n == 0) return Fail(LastError("abs", p));
  buf.resize(n);
  auto out = Narrow(buf);
  if (!out) return out;
  return win::Clean(StripDevicePrefix(std::move(*out)));
}

Result<std::string> EvalSymlinks(std::string_view p) {
  // An empty p fails as "file not found" before any open.
  if (p.empty()) return Fail(LastError("resolve", p, ERROR_FILE_NOT_FOUND));
  auto abs = Abs(p);
  if (!abs) return abs;
  // follow=true opens the final target, so the name read back is the target's, with every link and
  // junction resolved; p must exist.
  auto h = OpenForQuery("resolve", p, /*follow=*/true);
  if (!h) return Fail(h.error());
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD n = GetFinalPathNameByHandleW(h->get(), nullptr, 0, flags);
  if (n == 0) return Fail(LastError("resolve", p));
  std::wstring buf(n, L'\0');
  n = GetFinalPathNameByHandleW(h->get(), buf.data(), n, flags);
  if (n == 0) return Fail(LastError("resolve", p));
  buf.resize(n);
  auto out = Narrow(buf);
  if (!out) return out;
  return win::Clean(StripDevicePrefix(std::move(*out)));
}

Result<std::string> LookPath(std::string_view name) {
  auto failure = [&](std::string_view why) {
    return Fail(Error("exec: \"" + std::string(name) + "\": " + std::string(why)));
  };
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return failure("executable file not found in %PATH%");
  }
  // The extensions apply to every search below, including names that hold separators.
  const std::vector<std::string> exts = ExecutableExtensions();
  std::string file(name);
  // A ':', '\' or '/' means the name is checked where it points, with extensions tried, and PATH
  // is not consulted.
  if (file.find_first_of(":\\/") != std::string::npos) {
    if (auto hit = FindExecutable(file, exts)) return hit;
    return failure("file does not exist");
  }
  // The system's own search would try the current folder first; a hit there is refused unless it
  // is the very file that PATH finds.
  std::string dot_hit;
  // When NoDefaultCurrentDirectoryInExePath is set to any value, the current folder is not
  // searched and dot_hit stays empty.
  if (_wgetenv(L"NoDefaultCurrentDirectoryInExePath") == nullptr) {
    if (auto hit = FindExecutable(win::Join(".", file), exts)) dot_hit = *hit;
  }
  const wchar_t* raw = _wgetenv(L"PATH");
  std::string list;
  if (raw != nullptr) {
    if (auto n = Narrow(raw)) list = *n;
  }
  constexpr std::string_view kRelative = "cannot run executable found relative to current directory";
  for (const std::string& dir : win::SplitList(list)) {
    auto hit = FindExecutable(win::Join(dir, file), exts);
    if (!hit) continue;
    // A relative PATH entry is the current folder in disguise.
    if (!win::IsAbs(*hit)) return failure(kRelative);
    // If .\tool.exe exists and PATH finds C:\bin\tool.exe, the search fails unless both open to
    // the same file.
    if (!dot_hit.empty() && !SameFile(dot_hit, *hit)) return failure(kRelative);
    return hit;
  }
  // A name found only in the current folder is refused with the same message.
  if (!dot_hit.empty()) return failure(kRelative);
  return failure("executable file not found in %PATH%");
}

// GetModuleFileNameW truncates silently and then returns the buffer size, so only n < size proves
// the name complete. Otherwise the buffer doubles, starting from MAX_PATH, and the call repeats.
Result<std::string> Executable() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Fail(SystemError("executable path", static_cast<int>(GetLastError())));
    if (n < buf.size()) {
      buf.resize(n);
      auto out = Narrow(buf);
      if (!out) return out;
      return StripDevicePrefix(std::move(*out));
    }
    buf.resize(buf.size() * 2);
  }
}

// GetTempPathW returns the length without the terminator when the text fits, and the needed size
// when it does not. So n above MAX_PATH + 1, or a failure, leads to the fixed fallback folder. The
// result ends in a backslash, which Clean removes.
std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  std::string dir;
  if (n > 0 && n <= MAX_PATH + 1) {
    if (auto out = Narrow(std::wstring_view(buf, n))) dir = *out;
  }
  if (dir.empty()) dir = R"(C:\Windows\Temp)";
  return win::Clean(dir);
}

// Follows links and reads the target's attributes through its handle. The reparse bit is masked
// out, so the target is typed only as folder or file, and a handle not on disk (a pipe or console
// device) is kOther. The size joins two 32-bit halves: high 1 and low 0 give 4294967296.
Result<FileInfo> Stat(std::string_view p) {
  auto h = OpenForQuery("stat", p, /*follow=*/true);
  if (!h) return Fail(h.error());
  BY_HANDLE_FILE_INFORMATION bi{};
  if (!GetFileInformationByHandle(h->get(), &bi)) return Fail(LastError("stat", p));
  FileInfo info;
  info.type = TypeOf(bi.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), 0);
  if (GetFileType(h->get()) != FILE_TYPE_DISK) info.type = FileType::kOther;
  info.mode = ModeOf(bi.dwFileAttributes);
  info.size = (static_cast<uint64_t>(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow;
  return info;
}

// GetFileAttributesExW reports a link's own attributes without following it. Only the reparse tag
// tells a link from content such as a cloud placeholder, and the attribute data lacks it, so
// FindFirstFileW reads the tag from the listing entry.
Result<FileInfo> Lstat(std::string_view p) {
  auto w = ToWin32(p);
  if (!w) return Fail(w.error().Context("lstat " + std::string(p)));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(w->c_str(), GetFileExInfoStandard, &data)) {
    return Fail(LastError("lstat", p));
  }
  DWORD tag = 0;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileW(w->c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      tag = fd.dwReserved0;
      FindClose(h);
    } else {
      tag = IO_REPARSE_TAG_SYMLINK;  // cannot tell: treat it as a link, never follow it
    }
  }
  FileInfo info;
  info.type = TypeOf(data.dwFileAttributes, tag);
  info.mode = ModeOf(data.dwFileAttributes);
  info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return info;
}

// Both paths are opened with links followed and compared by volume serial number and both halves
// of the file index; any failed open or query gives false.
bool SameFile(std::string_view a, std::string_view b) {
  auto ha = OpenForQuery("stat", a, /*follow=*/true);
  auto hb = OpenForQuery("stat", b, /*follow=*/true);
  if (!ha || !hb) return false;
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!GetFileInformationByHandle(ha->get(), &ia) || !GetFileInformationByHandle(hb->get(), &ib)) {
    return false;
  }
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

Status walkFolder(const std::string& dir,
                  const std::function<Status(const std::string&, FileType)>& visit) {
  return WalkDir(dir, visit);
}

Status Mkdir(std::string_view p, uint32_t /*mode: folders inherit the access list of their parent*/) {
  auto w = ToWin32(p);
  if (!w) return Fail(w.error().Context("mkdir " + std::string(p)));
  if (!CreateDirectoryW(w->c_str(), nullptr)) return Fail(LastError("mkdir", p));
  return {};
}

// Works like the POSIX version: an existing folder is success, another existing file fails with
// ERROR_DIRECTORY, and otherwise the parents are made first. The recursion stops when Dir returns
// a path that SameElement, ignoring letter case, finds equal to the clean path itself, or when it
// returns ".".
Status MkdirAll(std::string_view p, uint32_t mode) {
  if (auto info = Stat(p); info) {
    if (info->type == FileType::kDirectory) return {};
    return Fail(LastError("mkdir", p, ERROR_DIRECTORY));
  }
  // Dir of a path with a trailing separator is the path itself, so the parent is taken from the
  // clean form.
  const std::string clean = win::Clean(p);
  std::string parent = win::Dir(clean);
  if (!win::SameElement(parent, clean) && parent != ".") {
    if (auto st = MkdirAll(parent, mode); !st) return st;
  }
  if (auto st = Mkdir(p, mode); !st) {
    // A failed Mkdir is still accepted when a folder stands at p afterwards, for example one made
    // in the meantime.
    if (auto info = Lstat(p); info && info->type == FileType::kDirectory) return {};
    return st;
  }
  return {};
}

// The access list is built once and applied by CreateDirectoryW itself, so the folder is private
// from the moment it appears. Each of up to 100 names is prefix plus 12 characters, each rand_s
// value mapped by r % 36; r = 41 gives 5, the character '5'.
Result<std::string> MkdirTemp(std::string_view dir, std::string_view prefix) {
  auto sddl = OwnerOnlySddl();
  if (!sddl) return Fail(sddl.error());
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return Fail(SystemError("make access list", static_cast<int>(GetLastError())));
  }
  // The security descriptor is released with LocalFree when the function returns, after every
  // CreateDirectoryW attempt has used it.
  std::unique_ptr<void, HLOCAL (*)(HLOCAL)> sd_free(sd, LocalFree);
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    for (int i = 0; i < 12; ++i) {
      unsigned int r = 0;
      if (rand_s(&r) != 0) return Fail(Error("random source failed"));
      name.push_back(kDigits[r % 36]);
    }
    std::string path = win::Join(dir, name);
    auto w = ToWin32(path);
    if (!w) return Fail(w.error());
    if (CreateDirectoryW(w->c_str(), &sa)) return path;
    DWORD err = GetLastError();
    // Only a name clash leads to another try; any other error, such as a missing dir, ends the
    // loop.
    if (err != ERROR_ALREADY_EXISTS) return Fail(LastError("mkdir", path, err));
  }
  return Fail(LastError("mkdir", win::Join(dir, prefix), ERROR_ALREADY_EXISTS));
}

// GetFileAttributesW does not follow a link, so the directory bit here describes p itself.
Status Remove(std::string_view p) {
  auto w = ToWin32(p);
  if (!w) return Fail(w.error().Context("remove " + std::string(p)));
  const DWORD attrs = GetFileAttributesW(w->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(LastError("remove", p));
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // Also a link to a folder: RemoveDirectoryW removes the link, never the target's contents.
    if (RemoveDirectoryW(w->c_str())) return {};
    return Fail(LastError("remove", p));
  }
  if (DeleteFileW(w->c_str())) return {};
  DWORD err = GetLastError();
  // Only a read-only file refused with access denied gets the second try.
  if (err == ERROR_ACCESS_DENIED && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
    // A read-only file stays removable by whoever may change its folder, as on POSIX.
    SetFileAttributesW(w->c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (DeleteFileW(w->c_str())) return {};
    // The error is read before the attributes are put back, because SetFileAttributesW would
    // overwrite it; after a failed retry the file is read-only again, as it was.
    err = GetLastError();
    SetFileAttributesW(w->c_str(), attrs);
  }
  return Fail(LastError("remove", p, err));
}

// Lstat keeps links and junctions from being entered; they are removed as plain entries through
// Remove. Names are gathered and the find handle closed before any removal. A folder that cannot
// be listed gets no children, and the final removal decides the result.
Status RemoveAll(std::string_view p) {
  auto info = Lstat(p);
  if (!info) return {};
  if (info->type == FileType::kDirectory) {
    std::vector<std::string> children;
    auto pattern = ToWin32(win::Join(p, "*"));
    if (!pattern) return Fail(pattern.error());
    WIN32_FIND_DATAW fd{};
    HANDLE h = FindFirstFileW(pattern->c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      std::unique_ptr<void, BOOL (*)(HANDLE)> closer(h, FindClose);
      do {
        std::wstring_view wname(fd.cFileName);
        if (wname == L"." || wname == L"..") continue;
        auto name = Narrow(wname);
        if (!name) return Fail(name.error().Context("read " + std::string(p)));
        children.push_back(win::Join(p, *name));
      } while (FindNextFileW(h, &fd));
    }
    for (const std::string& child : children) {
      if (auto st = RemoveAll(child); !st) return st;
    }
  }
  return RemoveIfExists(p);
}

// Only 0200 matters: when set it clears the read-only attribute, when clear it sets it; all other
// attribute bits are kept.
Status Chmod(std::string_view p, uint32_t mode) {
  auto w = ToWin32(p);
  if (!w) return Fail(w.error().Context("chmod " + std::string(p)));
  DWORD attrs = GetFileAttributesW(w->c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(LastError("chmod", p));
  if ((mode & 0200) != 0) {
    attrs &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    attrs |= FILE_ATTRIBUTE_READONLY;
  }
  // Clearing read-only from a file with no other attribute leaves 0, and FILE_ATTRIBUTE_NORMAL is
  // the value that stands for no attributes.
  if (attrs == 0) attrs = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(w->c_str(), attrs)) return Fail(LastError("chmod", p));
  return {};
}

}  // namespace qel::path
