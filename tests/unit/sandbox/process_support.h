// Test support for process tests on both hosts: the helper programs, scratch folders, output
// files, and whether a process id is still alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "sandbox/launcher.h"

namespace qel::sandbox::testing {

// A path of this machine as the program under test names it (under Wine, Unix paths live on Z:).
inline std::string HostPath(std::string unix_path) {
#ifdef _WIN32
  if (!unix_path.empty() && unix_path[0] == '/') {
    for (char& c : unix_path) {
      if (c == '/') c = '\\';
    }
    return "Z:" + unix_path;
  }
#endif
  return unix_path;
}

inline std::string HelperPath(const std::string& name) {
#ifdef _WIN32
  return HostPath(std::string(QEL_BINARY_DIR) + "/helpers/qel-helper-" + name + ".exe");
#else
  return std::string(QEL_BINARY_DIR) + "/helpers/qel-helper-" + name;
#endif
}

// A fresh folder, removed with everything in it at the end of the scope.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("qel-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }
  std::filesystem::path path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file the launcher relays a child's output into.
class OutputFile {
 public:
  explicit OutputFile(std::filesystem::path p) : path_(std::move(p)) {
#ifdef _WIN32
    handle_ = CreateFileW(path_.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    null_ = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
#else
    handle_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    null_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
  }
  ~OutputFile() {
#ifdef _WIN32
    CloseHandle(handle_);
    CloseHandle(null_);
#else
    ::close(handle_);
    ::close(null_);
#endif
  }
  // Output and error both go to the file; input is empty.
  StdioTargets targets() const { return {null_, handle_, handle_}; }
  std::string text() const { return ReadAll(path_); }

 private:
  std::filesystem::path path_;
  NativeFile handle_;
  NativeFile null_;
};

inline bool Alive(std::int64_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                         static_cast<DWORD>(pid));
  if (h == nullptr) return false;
  bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return alive;
#else
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
#endif
}

// Waits until a tree helper has written DIR/0.pid .. DIR/<count>.pid and returns the ids;
// fewer when it did not get there within 20 seconds.
inline std::vector<std::int64_t> TreePids(const std::filesystem::path& dir, int count) {
  std::vector<std::int64_t> pids;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int i = 0; i <= count; ++i) {
    auto file = dir / (std::to_string(i) + ".pid");
    std::string text;
    // The file appears by a rename, but a reader may still briefly find it unreadable.
    while ((text = ReadAll(file)).find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (text.find('\n') == std::string::npos) break;
    pids.push_back(std::stoll(text));
  }
  return pids;
}

// The ids still alive after allowing up to `grace` for them to end.
inline std::vector<std::int64_t> Survivors(const std::vector<std::int64_t>& pids,
                                           std::chrono::milliseconds grace) {
  auto until = std::chrono::steady_clock::now() + grace;
  std::vector<std::int64_t> alive;
  do {
    alive.clear();
    for (auto p : pids) {
      if (Alive(p)) alive.push_back(p);
    }
    if (alive.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < until);
  return alive;
}

// Under Wine job limits are accepted but not enforced.
inline bool UnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace qel::sandbox::testing
