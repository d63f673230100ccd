// qel-helper-tree DIR COUNT [FLAG...]: a process tree for containment tests.
// The root records its process id in DIR/0.pid and starts COUNT descendants (numbered 1..COUNT),
// each of which records its id in DIR/<n>.pid and then sleeps until killed. Ids are those of the
// host's outermost view (read through /proc/self), so a test outside any namespace can check them.
// Flags:
//   chain        each descendant starts the next one instead of the root starting all of them
//   detach       descendants leave the session (setsid, then a second fork)
//   ignore-term  descendants ignore SIGTERM
//   keep-output  descendants keep standard output open and write one line to it; otherwise their
//                standard streams are /dev/null
//   root-exits   the root exits with 0 once every descendant has recorded its id, instead of
//                sleeping
// When a process cannot be started the root writes "refused" and exits with 4.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Flags {
  bool chain = false, detach = false, ignore_term = false, keep_output = false, root_exits = false;
};

long HostPid() {
  char buf[64] = {};
  ssize_t n = readlink("/proc/self", buf, sizeof buf - 1);
  return n > 0 ? std::strtol(buf, nullptr, 10) : static_cast<long>(getpid());
}

void RecordPid(const std::string& dir, int index) {
  std::string tmp = dir + "/" + std::to_string(index) + ".tmp";
  std::string final_name = dir + "/" + std::to_string(index) + ".pid";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (f == nullptr) _exit(5);
  std::fprintf(f, "%ld\n", HostPid());
  std::fclose(f);
  std::rename(tmp.c_str(), final_name.c_str());
}

[[noreturn]] void SleepForever() {
  for (;;) pause();
}

// Forks a descendant; returns false when the process could not be created. In the descendant,
// runs body and never returns.
template <class Body>
bool StartDescendant(const Flags& flags, Body body) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid > 0) {
    if (flags.detach) waitpid(pid, nullptr, 0);  // the intermediate exits at once
    return true;
  }
  if (flags.detach) {
    setsid();
    pid_t again = fork();
    if (again != 0) _exit(again < 0 ? 4 : 0);
  }
  if (flags.ignore_term) signal(SIGTERM, SIG_IGN);
  if (!flags.keep_output) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (null_fd > 2) close(null_fd);
  }
  body();
  _exit(0);
}

void RunNode(const std::string& dir, int index, int count, const Flags& flags) {
  RecordPid(dir, index);
  if (flags.keep_output) {
    std::printf("node %d\n", index);
    std::fflush(stdout);
  }
  if (flags.chain && index < count) {
    StartDescendant(flags, [&] { RunNode(dir, index + 1, count, flags); });
  }
  SleepForever();
}

void WaitForRecords(const std::string& dir, int count) {
  for (int waited = 0; waited < 10000; ++waited) {
    bool all = true;
    for (int i = 1; i <= count && all; ++i) {
      all = access((dir + "/" + std::to_string(i) + ".pid").c_str(), F_OK) == 0;
    }
    if (all) return;
    usleep(1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qel-helper-tree DIR COUNT [FLAG...]\n");
    return 2;
  }
  std::string dir = argv[1];
  int count = std::atoi(argv[2]);
  Flags flags;
  for (int i = 3; i < argc; ++i) {
    std::string f = argv[i];
    flags.chain |= f == "chain";
    flags.detach |= f == "detach";
    flags.ignore_term |= f == "ignore-term";
    flags.keep_output |= f == "keep-output";
    flags.root_exits |= f == "root-exits";
  }
  RecordPid(dir, 0);
  int started = flags.chain ? std::min(count, 1) : count;
  for (int i = 1; i <= started; ++i) {
    if (!StartDescendant(flags, [&] { RunNode(dir, i, count, flags); })) {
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
