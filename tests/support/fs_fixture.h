// A private scratch folder for tests that touch the file system, removed at the end of the test,
// and symbolic-link creation that works on both targets or says why it cannot.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/path.h"

namespace qel::testing {

class ScratchDir {
 public:
  ScratchDir() {
    auto dir = path::MkdirTemp(path::TempDir(), "qel-test-");
    EXPECT_TRUE(dir.has_value()) << (dir ? "" : dir.error().text());
    if (dir) {
      // Links in tests compare against resolved paths, so the scratch folder is named resolved.
      auto resolved = path::EvalSymlinks(*dir);
      root_ = resolved ? *resolved : *dir;
    }
  }
  ~ScratchDir() {
    if (!root_.empty()) (void)path::RemoveAll(root_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& root() const { return root_; }
  std::string At(std::string_view rel) const { return path::host::Join(root_, rel); }
  void Write(std::string_view rel, std::string_view data, uint32_t perm = 0644) const {
    std::string p = At(rel);
    ASSERT_TRUE(path::MkdirAll(path::host::Dir(p), 0755).has_value());
    auto st = WriteFile(p, data, perm);
    ASSERT_TRUE(st.has_value()) << st.error().text();
  }
  void Mkdir(std::string_view rel) const {
    auto st = path::MkdirAll(At(rel), 0755);
    ASSERT_TRUE(st.has_value()) << st.error().text();
  }
  std::string Read(std::string_view rel) const {
    auto data = ReadFile(At(rel));
    return data ? *data : "<missing>";
  }
  bool Exists(std::string_view rel) const { return path::Lstat(At(rel)).has_value(); }

 private:
  std::string root_;
};

// Makes a symbolic link at link pointing to target. Returns an empty text on success, else the
// reason it cannot be done on this host (tests skip with it).
inline std::string MakeSymlink(const std::string& target, const std::string& link) {
#ifdef _WIN32
  auto wt = path::Widen(target);
  auto wl = path::Widen(link);
  if (!wt || !wl) return "path is not valid UTF-8";
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (auto info = path::Stat(target); info && info->type == path::FileType::kDirectory) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (!CreateSymbolicLinkW(wl->c_str(), wt->c_str(), flags)) {
    return "symbolic links cannot be created here (error " + std::to_string(GetLastError()) + ")";
  }
  // The emulator the tests run under reports success and makes nothing.
  if (!path::Lstat(link)) return "this host reports symbolic links as made but makes none";
  return "";
#else
  if (::symlink(target.c_str(), link.c_str()) != 0) return std::strerror(errno);
  return "";
#endif
}

// Sets (or, with nullptr, unsets) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(had_ ? old_.c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
#ifdef _WIN32
    auto wn = path::Widen(name_);
    auto wv = path::Widen(value == nullptr ? "" : value);
    if (wn && wv) _wputenv_s(wn->c_str(), wv->c_str());
    SetEnvironmentVariableW(wn->c_str(), value == nullptr ? nullptr : wv->c_str());
#else
    if (value == nullptr) {
      ::unsetenv(name_.c_str());
    } else {
      ::setenv(name_.c_str(), value, 1);
    }
#endif
  }
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Changes the current folder for the life of the object.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    auto wd = path::Getwd();
    if (wd) old_ = *wd;
    Change(dir);
  }
  ~ScopedCwd() {
    if (!old_.empty()) Change(old_);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  static void Change(const std::string& dir) {
#ifdef _WIN32
    auto w = path::Widen(dir);
    ASSERT_TRUE(w && SetCurrentDirectoryW(w->c_str()));
#else
    ASSERT_EQ(::chdir(dir.c_str()), 0);
#endif
  }
  std::string old_;
};

}  // namespace qel::testing
