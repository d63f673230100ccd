// Paths are UTF-8 text everywhere inside the program.
//
// The lexical rules of both hosts are pure functions that compile and are tested on every host:
// path::posix (one separator '/', elements compared byte for byte) and path::windows (drive
// letters, '\' and '/' both separate, UNC and \\?\ \\.\ forms, element comparison without regard
// to letter case). path::host names the rules of the current target.
//
// The functions directly in qel::path touch the file system of the current target. None of them
// follows a symbolic link unless its name says it resolves or it is Stat. Every one refuses a path
// that holds a NUL byte (or, on Windows, is not valid UTF-8) instead of silently naming another
// file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qel::path {

namespace posix {
inline constexpr char kSeparator = '/';
// Length of the leading volume name; always 0 here.
size_t VolumeNameLen(std::string_view p);
bool IsSeparator(char c);
bool IsAbs(std::string_view p);
// The lexical normal form: no "." elements, ".." folded, no doubled or trailing separator, the
// host's separator throughout; "." for an empty path.
std::string Clean(std::string_view p);
// a and b joined by one separator and cleaned; an empty part is skipped.
std::string Join(std::string_view a, std::string_view b);
// The lexical path of target relative to base. Fails when none exists: one is rooted and the
// other not, they are on different volumes, or base holds ".." elements beyond target.
Result<std::string> Rel(std::string_view base, std::string_view target);
// Last element (trailing separators ignored); "." for an empty path.
std::string Base(std::string_view p);
// Everything but the last element, cleaned.
std::string Dir(std::string_view p);
// The part of the last element from its last '.' on; empty when it has no '.'.
std::string Ext(std::string_view p);
// Two path elements (or two clean paths) are the same by the host's comparison rule.
bool SameElement(std::string_view a, std::string_view b);
// The entries of a search-path variable such as PATH, in order, empty ones dropped.
std::vector<std::string> SplitList(std::string_view list);
}  // namespace posix

namespace windows {
// The same contracts as posix, by the Windows rules: backslash and slash both separate and the
// output uses backslash; a volume name may lead a path (C:, \\host\share, \\?\C:, \\.\pipe);
// elements compare without regard to letter case; Rel fails across volumes.
inline constexpr char kSeparator = '\\';
size_t VolumeNameLen(std::string_view p);
bool IsSeparator(char c);
bool IsAbs(std::string_view p);
std::string Clean(std::string_view p);
std::string Join(std::string_view a, std::string_view b);
Result<std::string> Rel(std::string_view base, std::string_view target);
std::string Base(std::string_view p);
std::string Dir(std::string_view p);
std::string Ext(std::string_view p);
bool SameElement(std::string_view a, std::string_view b);
// Entries separated by ';'; a double-quoted part may hold ';'.
std::vector<std::string> SplitList(std::string_view list);
// A drive letter with no separator after it ("C:x", "C:"): relative to that drive's own current
// folder, which is not the process's current folder unless the drives match.
bool IsDriveRelative(std::string_view p);
// A legacy device name (CON, NUL, COM1, LPT¹, CONIN$ ...) in any letter case, with or without an
// extension, stream or trailing spaces: opening it reaches a device, not a file in the folder.
bool IsReservedName(std::string_view element);
// True when any element after the volume is a reserved device name.
bool HasReservedElement(std::string_view p);
}  // namespace windows

#ifdef _WIN32
namespace host = windows;
#else
namespace host = posix;
#endif

// ---- Host file system -------------------------------------------------------------------------

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

struct FileInfo {
  FileType type = FileType::kOther;
  // Permission bits (mode & 0777). On Windows they mirror the read-only attribute: 0444 or 0666
  // for files, 0555 or 0777 for folders.
  uint32_t mode = 0;
  uint64_t size = 0;
};

// The current folder of this process.
Result<std::string> Getwd();
// p made absolute against the current folder (or, on Windows, the drive's own current folder)
// and cleaned by the host's own rules.
Result<std::string> Abs(std::string_view p);
// p with every symbolic link (and, on Windows, junction) resolved; p must exist. The result is
// absolute and clean, in the host's usual form (never a \\?\ prefix).
Result<std::string> EvalSymlinks(std::string_view p);
// The executable search of the host: PATH in order (Windows: with the extensions of PATHEXT). A
// name holding a separator (or, on Windows, a ':') is checked as it is. A hit that comes from the
// current folder fails: on Windows an executable of that name in the current folder fails the
// search unless it is the same file as the first hit on PATH; on POSIX a hit through a relative
// PATH entry fails.
Result<std::string> LookPath(std::string_view name);
// The path of the running executable, as the host reports it.
Result<std::string> Executable();
// The host's folder for temporary files, without a trailing separator.
std::string TempDir();

// Stat follows symbolic links, Lstat does not.
Result<FileInfo> Stat(std::string_view p);
Result<FileInfo> Lstat(std::string_view p);
// Both exist and are the same file (same device and file number).
bool SameFile(std::string_view a, std::string_view b);

// Returned by a Walk visit for a folder: leave its contents out and go on.
inline constexpr Sentinel ErrSkipDir{"skip this folder"};

// Visits root and everything under it: the entries of each folder in byte order of their names,
// a folder before its contents, symbolic links reported and never followed. Stops at the first
// error (of the walk or of visit, except ErrSkipDir) and returns it. Paths given to visit are
// root joined with the entry's relative path.
Status Walk(std::string_view root,
            const std::function<Status(const std::string& path, FileType type)>& visit);

Status Mkdir(std::string_view p, uint32_t mode);
// Makes p and its missing parents with mode; a folder already there is fine.
Status MkdirAll(std::string_view p, uint32_t mode);
// A fresh folder named prefix plus a random suffix inside dir, private to the current user (0700;
// on Windows an access list that admits only the user). Returns its path.
Result<std::string> MkdirTemp(std::string_view dir, std::string_view prefix);
// Removes a file, a symbolic link (never its target) or an empty folder.
Status Remove(std::string_view p);
// Remove, treating "does not exist" as success.
Status RemoveIfExists(std::string_view p);
// Removes p and everything under it; links are removed, never followed. Missing p is success.
Status RemoveAll(std::string_view p);
// Sets the permission bits (Windows: only 0200 counts, clearing it sets the read-only attribute).
Status Chmod(std::string_view p, uint32_t mode);

#ifdef _WIN32
// Strict conversions between the program's UTF-8 and the Win32 API's UTF-16.
Result<std::wstring> Widen(std::string_view utf8);
Result<std::string> Narrow(std::wstring_view utf16);
// Widen plus the \\?\ prefix for absolute paths too long for the classic limit, so that deep
// workspaces stay reachable; NUL bytes refused.
Result<std::wstring> ToWin32(std::string_view p);
#endif

}  // namespace qel::path
