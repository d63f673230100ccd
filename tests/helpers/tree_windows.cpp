// qel-helper-tree DIR COUNT [FLAG...]: a process tree for containment tests.
// The root records its process id in DIR\0.pid and starts COUNT descendants (numbered 1..COUNT),
// each of which records its id in DIR\<n>.pid and then sleeps until killed.
// Flags:
//   chain        each descendant starts the next one instead of the root starting all of them
//   detach       descendants are created with DETACHED_PROCESS and a new process group
//   keep-output  descendants inherit standard output and write one line to it; otherwise they get
//                no standard streams
//   root-exits   the root exits with 0 once every descendant has recorded its id, instead of
//                sleeping
//   ignore-term  accepted for symmetry with the POSIX helper (nothing to ignore here)
// When a process cannot be started the root writes "refused" and exits with 4.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Flags {
  bool chain = false, detach = false, keep_output = false, root_exits = false;
  std::wstring text;  // the flags as passed, for the descendants' command lines
};

std::wstring Widen(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n - 1 : 0), L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  return w;
}

void RecordPid(const std::wstring& dir, int index) {
  std::wstring tmp = dir + L"\\" + std::to_wstring(index) + L".tmp";
  std::wstring final_name = dir + L"\\" + std::to_wstring(index) + L".pid";
  FILE* f = _wfopen(tmp.c_str(), L"w");
  if (f == nullptr) ExitProcess(5);
  std::fprintf(f, "%lu\n", GetCurrentProcessId());
  std::fclose(f);
  MoveFileExW(tmp.c_str(), final_name.c_str(), MOVEFILE_REPLACE_EXISTING);
}

[[noreturn]] void SleepForever() {
  for (;;) Sleep(INFINITE);
}

bool StartNode(const std::wstring& dir, int index, int count, const Flags& flags) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --node \"" + dir + L"\" " +
                      std::to_wstring(index) + L" " + std::to_wstring(count) + flags.text;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  if (flags.keep_output) {
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  DWORD creation = flags.detach ? (DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP) : 0;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, flags.keep_output ? TRUE : FALSE,
                      creation, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

Flags ParseFlags(int argc, char** argv, int first) {
  Flags flags;
  for (int i = first; i < argc; ++i) {
    std::string f = argv[i];
    flags.chain |= f == "chain";
    flags.detach |= f == "detach";
    flags.keep_output |= f == "keep-output";
    flags.root_exits |= f == "root-exits";
    flags.text += L" " + Widen(argv[i]);
  }
  return flags;
}

void WaitForRecords(const std::wstring& dir, int count) {
  for (int waited = 0; waited < 10000; ++waited) {
    bool all = true;
    for (int i = 1; i <= count && all; ++i) {
      std::wstring name = dir + L"\\" + std::to_wstring(i) + L".pid";
      all = GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    if (all) return;
    Sleep(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--node") {
    std::wstring dir = Widen(argv[2]);
    int index = std::atoi(argv[3]);
    int count = std::atoi(argv[4]);
    Flags flags = ParseFlags(argc, argv, 5);
    RecordPid(dir, index);
    if (flags.keep_output) {
      std::printf("node %d\n", index);
      std::fflush(stdout);
    }
    if (flags.chain && index < count) StartNode(dir, index + 1, count, flags);
    SleepForever();
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: qel-helper-tree DIR COUNT [FLAG...]\n");
    return 2;
  }
  std::wstring dir = Widen(argv[1]);
  int count = std::atoi(argv[2]);
  Flags flags = ParseFlags(argc, argv, 3);
  RecordPid(dir, 0);
  int started = flags.chain ? std::min(count, 1) : count;
  for (int i = 1; i <= started; ++i) {
    if (!StartNode(dir, i, count, flags)) {
      std::printf("refused\n");
      std::fflush(stdout);
      return 4;
    }
  }
  if (flags.root_exits) {
    WaitForRecords(dir, count);
    return 0;
  }
  SleepForever();
}
