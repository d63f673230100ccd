// File-system functions of POSIX hosts.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/path.h"
#include "base/path_walk.h"

namespace qel::path {
namespace {

// Builds the message from the operation, a space and the path, so op "mkdir" with p "/a/b" gives
// "mkdir /a/b", and pairs it with the errno code through SystemError.
Error Errno(std::string_view op, std::string_view p, int code) {
  std::string what(op);
  what += ' ';
  what += p;
  return SystemError(what, code);
}

// The C string of p, refused when p holds a NUL (the system would see a different, shorter path).
Result<std::string> CPath(std::string_view op, std::string_view p) {
  // The copy is returned as a std::string so that c_str() gives the system calls a terminated
  // string. When p holds a NUL, the message carries "(path with NUL)" in place of the path.
  if (p.find('\0') != std::string_view::npos) return Fail(Errno(op, "(path with NUL)", EINVAL));
  return std::string(p);
}

// Regular files, folders and links get their own kind, and every other kind (device, pipe, socket)
// stays kOther. Only the 0777 permission bits are kept, so setuid, setgid and sticky bits are
// dropped.
FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileType::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileType::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = FileType::kSymlink;
  }
  info.mode = static_cast<uint32_t>(st.st_mode & 0777);
  info.size = static_cast<uint64_t>(st.st_size);
  return info;
}

// Shared body of Stat and Lstat. follow picks stat, which reports what a link points to, or lstat,
// which reports the link itself, and op leads any error message.
Result<FileInfo> StatWith(std::string_view op, std::string_view p, bool follow) {
  auto c = CPath(op, p);
  if (!c) return Fail(c.error());
  struct stat st {};
  int rc = follow ? ::stat(c->c_str(), &st) : ::lstat(c->c_str(), &st);
  if (rc != 0) return Fail(Errno(op, p, errno));
  return InfoOf(st);
}

// A PATH hit must be something other than a folder that the process may execute. stat follows
// links, so a link to an executable counts.
bool IsExecutableFile(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

// Lists the whole folder, closes it, sorts the names, and only then visits and recurses, so only
// one directory stream is open at any depth.
Status WalkDir(const std::string& dir,
               const std::function<Status(const std::string&, FileType)>& visit) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Fail(Errno("open", dir, errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
  struct Entry {
    std::string name;
    unsigned char type;
  };
  std::vector<Entry> entries;
  // readdir returns null both at the end and on failure, so errno, reset before each call, is the
  // only way to tell the two apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), e->d_type});
    errno = 0;
  }
  if (errno != 0) return Fail(Errno("read", dir, errno));
  closer.reset();
  // std::string compares chars as unsigned char, so the order is by raw bytes: "B" (0x42) sorts
  // before "a" (0x61), and "a" before "ab".
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const Entry& e : entries) {
    std::string child = posix::Join(dir, e.name);
    FileType type = FileType::kOther;
    switch (e.type) {
      case DT_REG: type = FileType::kRegular; break;
      case DT_DIR: type = FileType::kDirectory; break;
      case DT_LNK: type = FileType::kSymlink; break;
      // Some file systems leave d_type unset; then an lstat of the entry decides, which reports a
      // link as a link and never follows it. A failed lstat ends the walk.
      case DT_UNKNOWN: {
        auto info = StatWith("lstat", child, /*follow=*/false);
        if (!info) return Fail(info.error());
        type = info->type;
        break;
      }
      default: break;
    }
    if (auto st = visit(child, type); !st) {
      // ErrSkipDir only skips the recursion into this entry and moves on to the next sibling;
      // returned for a non-folder it simply continues.
      if (Is(st.error(), ErrSkipDir)) continue;
      return st;
    }
    // Only real folders are entered; a link to a folder has type kSymlink and is never descended.
    if (type == FileType::kDirectory) {
      if (auto st = WalkDir(child, visit); !st) return st;
    }
  }
  return {};
}

}  // namespace

// Starts with a PATH_MAX buffer and doubles it while getcwd reports ERANGE (buffer too small); any
// other errno fails.
Result<std::string> Getwd() {
  std::string buf(PATH_MAX, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Fail(SystemError("getwd", errno));
    buf.resize(buf.size() * 2);
  }
  // The buffer is larger than the text, so its size is cut back to the characters before the
  // terminating NUL.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// p is only checked for a NUL; a rooted p is cleaned without touching the file system. A relative
// p is joined to the current folder and Join cleans it, so "../x" in /home/u gives /home/x; an
// empty p gives the current folder, since Join skips an empty part.
Result<std::string> Abs(std::string_view p) {
  if (auto c = CPath("abs", p); !c) return Fail(c.error());
  if (posix::IsAbs(p)) return posix::Clean(p);
  auto wd = Getwd();
  if (!wd) return wd;
  return posix::Join(*wd, p);
}

Result<std::string> EvalSymlinks(std::string_view p) {
  auto c = CPath("resolve", p);
  if (!c) return Fail(c.error());
  // An empty path fails as "not found" before realpath is called.
  if (c->empty()) return Fail(Errno("resolve", p, ENOENT));
  // Given a null buffer, realpath allocates the result, which must go back through free. It
  // resolves every link and fails when any element is missing.
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(c->c_str(), nullptr), std::free);
  if (!resolved) return Fail(Errno("resolve", p, errno));
  return std::string(resolved.get());
}

// A name holding '/' is checked as given, with no PATH search; otherwise the PATH entries are
// tried in order and the first executable wins.
Result<std::string> LookPath(std::string_view name) {
  auto quoted = [&] { return "exec: \"" + std::string(name) + "\": "; };
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return Fail(Error(quoted() + "executable file not found in $PATH"));
  }
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    if (IsExecutableFile(p)) return p;
    return Fail(Error(quoted() + "not an executable file"));
  }
  const char* env = std::getenv("PATH");
  // An unset PATH acts like an empty one and finds nothing. SplitList drops empty entries, so an
  // empty entry never stands for the current folder here.
  for (const std::string& dir : posix::SplitList(env == nullptr ? "" : env)) {
    std::string candidate = posix::Join(dir, name);
    if (!IsExecutableFile(candidate)) continue;
    // A hit through a relative entry depends on this process's current folder.
    if (!posix::IsAbs(dir)) {
      return Fail(Error(quoted() + "cannot run executable found relative to current directory"));
    }
    return candidate;
  }
  return Fail(Error(quoted() + "executable file not found in $PATH"));
}

// The path is read from the /proc/self/exe link.
Result<std::string> Executable() {
  std::string buf(PATH_MAX, '\0');
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Fail(SystemError("readlink /proc/self/exe", errno));
    // readlink does not terminate its output and truncates silently, so a result as long as the
    // buffer may be cut off. The buffer then doubles and the read repeats until the result is
    // shorter.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// An unset or empty TMPDIR falls back to /tmp. Trailing slashes are dropped but a lone "/" is
// kept, so "/var/tmp//" gives "/var/tmp".
std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string dir = (t == nullptr || *t == '\0') ? "/tmp" : t;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

Result<FileInfo> Stat(std::string_view p) { return StatWith("stat", p, /*follow=*/true); }
Result<FileInfo> Lstat(std::string_view p) { return StatWith("lstat", p, /*follow=*/false); }

// Both paths are followed through links. Any refusal or stat failure gives false instead of an
// error, so a missing file is never the same as anything.
bool SameFile(std::string_view a, std::string_view b) {
  auto ca = CPath("stat", a);
  auto cb = CPath("stat", b);
  if (!ca || !cb) return false;
  struct stat sa {}, sb {};
  if (::stat(ca->c_str(), &sa) != 0 || ::stat(cb->c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The host half of Walk declared in path_walk.h; WalkDir does the recursion.
Status walkFolder(const std::string& dir,
                  const std::function<Status(const std::string&, FileType)>& visit) {
  return WalkDir(dir, visit);
}

// The mode goes to mkdir unchanged, and the process umask still clears bits from it.
Status Mkdir(std::string_view p, uint32_t mode) {
  auto c = CPath("mkdir", p);
  if (!c) return Fail(c.error());
  if (::mkdir(c->c_str(), static_cast<mode_t>(mode)) != 0) return Fail(Errno("mkdir", p, errno));
  return {};
}

// An existing folder (links followed) ends the recursion at once, and any other existing file
// fails with ENOTDIR. Otherwise parents are made first: "a/b/c" recurses to "a/b" and "a",
// stopping at "." for a relative path or where Dir returns the path itself.
Status MkdirAll(std::string_view p, uint32_t mode) {
  if (auto info = Stat(p); info) {
    if (info->type == FileType::kDirectory) return {};
    return Fail(Errno("mkdir", p, ENOTDIR));
  }
  std::string parent = posix::Dir(p);
  if (parent != p && parent != ".") {
    if (auto st = MkdirAll(parent, mode); !st) return st;
  }
  if (auto st = Mkdir(p, mode); !st) {
    // Someone (or an earlier step through "..") made it meanwhile.
    if (auto info = Lstat(p); info && info->type == FileType::kDirectory) return {};
    return st;
  }
  return {};
}

// Tries up to 100 names. Each takes 12 bytes from getrandom and maps every byte to one of 36
// characters by r % 36; byte 200 gives 200 % 36 = 20, the letter 'k'.
Result<std::string> MkdirTemp(std::string_view dir, std::string_view prefix) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[12];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return Fail(SystemError("random source", errno));
    }
    std::string name(prefix);
    for (unsigned char r : random) name.push_back(kDigits[r % 36]);
    std::string p = posix::Join(dir, name);
    // The 0700 mode admits only the owner; the umask can only remove bits from it.
    auto st = Mkdir(p, 0700);
    if (st) return p;
    if (!Lstat(p)) return Fail(st.error());  // failed for another reason than a name clash
  }
  // After 100 clashes the error names dir joined with prefix, with EEXIST.
  return Fail(Errno("mkdir", posix::Join(dir, prefix), EEXIST));
}

// unlink comes first and handles files and links, never a link's target. A folder makes unlink
// fail with EISDIR or EPERM, depending on the system, and only then is rmdir tried.
Status Remove(std::string_view p) {
  auto c = CPath("remove", p);
  if (!c) return Fail(c.error());
  if (::unlink(c->c_str()) == 0) return {};
  const int unlink_err = errno;
  if (unlink_err == EISDIR || unlink_err == EPERM) {
    if (::rmdir(c->c_str()) == 0) return {};
    // ENOTDIR from rmdir means p was no folder, so the original unlink error is reported. Other
    // rmdir errors, such as a folder that is not empty, are reported as they are.
    if (errno != ENOTDIR) return Fail(Errno("remove", p, errno));
  }
  return Fail(Errno("remove", p, unlink_err));
}

// Lstat makes a link to a folder a plain entry that is removed itself and never entered. Child
// names are collected and the stream closed before any child is removed, so no stream stays open
// across the recursion.
Status RemoveAll(std::string_view p) {
  auto info = Lstat(p);
  // A p that Lstat cannot see counts as already removed.
  if (!info) return {};
  if (info->type == FileType::kDirectory) {
    std::vector<std::string> children;
    {
      DIR* d = ::opendir(std::string(p).c_str());
      if (d == nullptr) return Fail(Errno("open", p, errno));
      std::unique_ptr<DIR, int (*)(DIR*)> closer(d, ::closedir);
      while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        if (name != "." && name != "..") children.push_back(posix::Join(p, name));
      }
    }
    for (const std::string& child : children) {
      if (auto st = RemoveAll(child); !st) return st;
    }
  }
  // After its children are gone, p is an empty folder or a non-folder, which Remove handles;
  // RemoveIfExists also accepts p vanishing in between.
  return RemoveIfExists(p);
}

Status Chmod(std::string_view p, uint32_t mode) {
  auto c = CPath("chmod", p);
  if (!c) return Fail(c.error());
  // 07777 keeps setuid, setgid and sticky bits along with the permission bits, while Stat reports
  // only the 0777 bits.
  if (::chmod(c->c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    return Fail(Errno("chmod", p, errno));
  }
  return {};
}

}  // namespace qel::path
