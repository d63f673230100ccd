#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/launcher.h"

namespace qel::sandbox {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDrainLimit = std::chrono::seconds(2);
// How long Close waits for killed processes to leave their cgroups before giving up on removal.
constexpr auto kEmptyWait = std::chrono::seconds(2);

std::atomic<bool> g_allow_cgroups{true};
std::atomic<bool> g_allow_pidns{true};

Error errnoError(std::string_view what, int code) { return SystemError(what, code); }

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool writeFile(const std::string& path, std::string_view text, int* err = nullptr) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    if (err) *err = errno;
    return false;
  }
  ssize_t n = ::write(fd, text.data(), text.size());
  int saved = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    if (err) *err = n < 0 ? saved : EIO;
    return false;
  }
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::vector<pid_t> readPids(const std::string& procs_file) {
  std::vector<pid_t> pids;
  std::istringstream in(readFile(procs_file));
  long pid;
  while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

bool hasWord(const std::string& list, std::string_view word) {
  std::istringstream in(list);
  std::string w;
  while (in >> w) {
    if (w == word) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Cgroup discovery: where this process sits in each mounted hierarchy.

struct Hierarchies {
  std::string v2;                             // our cgroup directory in the unified hierarchy
  std::map<std::string, std::string> v1;      // controller -> our cgroup directory in it
};

// Turns a cgroup path from /proc/self/cgroup into a directory under the mount that shows it.
bool mountedDir(const std::string& mount_root, const std::string& mount_point,
                const std::string& cgroup_path, std::string* dir) {
  if (mount_root == "/") {
    *dir = mount_point + (cgroup_path == "/" ? "" : cgroup_path);
    return true;
  }
  if (cgroup_path.compare(0, mount_root.size(), mount_root) != 0) return false;
  *dir = mount_point + cgroup_path.substr(mount_root.size());
  return true;
}

Hierarchies discoverHierarchies() {
  // hierarchy line "id:controllers:path"
  std::map<std::string, std::string> v1_paths;  // controller -> path
  std::string v2_path;
  bool has_v2 = false;
  {
    std::istringstream in(readFile("/proc/self/cgroup"));
    std::string line;
    while (std::getline(in, line)) {
      size_t a = line.find(':');
      size_t b = line.find(':', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      std::string controllers = line.substr(a + 1, b - a - 1);
      std::string path = line.substr(b + 1);
      if (line.compare(0, a, "0") == 0 && controllers.empty()) {
        v2_path = path;
        has_v2 = true;
        continue;
      }
      std::istringstream cs(controllers);
      std::string c;
      while (std::getline(cs, c, ',')) v1_paths[c] = path;
    }
  }
  Hierarchies h;
  std::istringstream in(readFile("/proc/self/mountinfo"));
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, options, f;
    fields >> id >> parent >> dev >> root >> point >> options;
    while (fields >> f && f != "-") {
    }
    std::string fstype, source, super;
    fields >> fstype >> source >> super;
    if (fstype == "cgroup2" && has_v2 && h.v2.empty()) {
      mountedDir(root, point, v2_path, &h.v2);
    } else if (fstype == "cgroup") {
      std::istringstream opts(super);
      std::string o;
      while (std::getline(opts, o, ',')) {
        auto it = v1_paths.find(o);
        if (it == v1_paths.end() || h.v1.count(o)) continue;
        std::string dir;
        if (mountedDir(root, point, it->second, &dir)) h.v1[o] = dir;
      }
    }
  }
  return h;
}

// Removes the empty cgroups left by earlier processes that died before they could remove their
// own (a supervisor killed outright).
void removeStaleCgroups(const std::string& parent) {
  DIR* d = ::opendir(parent.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    long pid = 0;
    if (std::sscanf(e->d_name, "qel-%ld-", &pid) != 1 || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::rmdir((parent + "/" + e->d_name).c_str());
    }
  }
  ::closedir(d);
}

Hierarchies discoverAndTidy() {
  Hierarchies h = discoverHierarchies();
  if (!h.v2.empty()) removeStaleCgroups(h.v2);
  for (const auto& [controller, dir] : h.v1) removeStaleCgroups(dir);
  return h;
}

const Hierarchies& hierarchies() {
  static const Hierarchies h = discoverAndTidy();
  return h;
}

// ---------------------------------------------------------------------------------------------
// The cgroups of one child.

class Cgroups {
 public:
  ~Cgroups() { Remove(); }

  // Makes the cgroups this launch needs. Fails, naming what is missing, when a ceiling that was
  // asked for cannot be enforced.
  Status Create(const launchSpec& spec, bool allowed) {
    bool need_memory = spec.MaxMemory != 0;
    bool need_pids = spec.MaxProcs > 0;
    if (!allowed) return checkNeeds(need_memory, need_pids);
    const Hierarchies& h = hierarchies();
    static std::atomic<unsigned> counter{0};
    std::string name = "/qel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

    // The unified hierarchy: kill the tree with cgroup.kill, and the ceilings where its
    // controllers are delegated to us.
    if (!h.v2.empty()) {
      if (need_memory) writeFile(h.v2 + "/cgroup.subtree_control", "+memory");
      if (need_pids) writeFile(h.v2 + "/cgroup.subtree_control", "+pids");
      std::string dir = h.v2 + name;
      if (::mkdir(dir.c_str(), 0700) == 0) {
        dirs_.push_back(dir);
        if (exists(dir + "/cgroup.kill")) kill_dir_ = dir;
        if (procs_dir_.empty()) procs_dir_ = dir;
        std::string controllers = readFile(dir + "/cgroup.controllers");
        if (need_memory && hasWord(controllers, "memory")) {
          if (!writeFile(dir + "/memory.max", std::to_string(spec.MaxMemory))) {
            return Fail(Error("sandbox: cannot set the memory ceiling in " + dir));
          }
          writeFile(dir + "/memory.swap.max", "0");
          need_memory = false;
        }
        if (need_pids && hasWord(controllers, "pids")) {
          if (!writeFile(dir + "/pids.max", std::to_string(spec.MaxProcs))) {
            return Fail(Error("sandbox: cannot set the process ceiling in " + dir));
          }
          need_pids = false;
        }
      }
    }
    // The v1 hierarchies: ceilings not yet placed, the freezer for a race-free kill, and any of
    // them as the list of the tree's processes.
    auto make_v1 = [&](const char* controller) -> std::string {
      auto it = h.v1.find(controller);
      if (it == h.v1.end()) return "";
      std::string dir = it->second + name;
      if (::mkdir(dir.c_str(), 0700) != 0) return "";
      dirs_.push_back(dir);
      if (procs_dir_.empty()) procs_dir_ = dir;
      return dir;
    };
    if (need_memory) {
      std::string dir = make_v1("memory");
      if (!dir.empty()) {
        if (!writeFile(dir + "/memory.limit_in_bytes", std::to_string(spec.MaxMemory))) {
          return Fail(Error("sandbox: cannot set the memory ceiling in " + dir));
        }
        // Without swap accounting the ceiling still holds for memory in use.
        writeFile(dir + "/memory.memsw.limit_in_bytes", std::to_string(spec.MaxMemory));
        need_memory = false;
      }
    }
    if (need_pids) {
      std::string dir = make_v1("pids");
      if (!dir.empty()) {
        if (!writeFile(dir + "/pids.max", std::to_string(spec.MaxProcs))) {
          return Fail(Error("sandbox: cannot set the process ceiling in " + dir));
        }
        need_pids = false;
      }
    }
    if (kill_dir_.empty()) freezer_dir_ = make_v1("freezer");
    if (procs_dir_.empty()) make_v1("pids");
    return checkNeeds(need_memory, need_pids);
  }

  // Moves pid into every cgroup made; the process has not run any of its own code yet.
  Status Place(pid_t pid) {
    std::string text = std::to_string(pid);
    for (const std::string& dir : dirs_) {
      int err = 0;
      if (!writeFile(dir + "/cgroup.procs", text, &err)) {
        return Fail(errnoError("sandbox: cannot place the child in " + dir, err));
      }
    }
    return {};
  }

  bool Tracks() const { return !procs_dir_.empty(); }

  // Sends SIGKILL to every process in the cgroups.
  void KillAll() {
    if (!kill_dir_.empty() && writeFile(kill_dir_ + "/cgroup.kill", "1")) return;
    if (procs_dir_.empty()) return;
    bool frozen = !freezer_dir_.empty() && writeFile(freezer_dir_ + "/freezer.state", "FROZEN");
    if (frozen) {
      // Frozen processes cannot fork, so one pass over the list reaches all of them.
      auto until = Clock::now() + std::chrono::milliseconds(50);
      while (readFile(freezer_dir_ + "/freezer.state").rfind("FROZEN", 0) != 0 &&
             Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    for (int pass = 0; pass < (frozen ? 1 : 4); ++pass) {
      std::vector<pid_t> pids = readPids(procs_dir_ + "/cgroup.procs");
      if (pids.empty()) break;
      for (pid_t p : pids) ::kill(p, SIGKILL);
    }
    if (frozen) writeFile(freezer_dir_ + "/freezer.state", "THAWED");
  }

  // Kills what is left, waits for the cgroups to empty and removes them.
  void Remove() {
    if (dirs_.empty()) return;
    auto until = Clock::now() + kEmptyWait;
    KillAll();
    while (Tracks() && !readPids(procs_dir_ + "/cgroup.procs").empty() && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      KillAll();
    }
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
      while (::rmdir(it->c_str()) != 0 && errno == EBUSY && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    dirs_.clear();
    procs_dir_.clear();
    kill_dir_.clear();
    freezer_dir_.clear();
  }

 private:
  static Status checkNeeds(bool need_memory, bool need_pids) {
    if (need_memory) {
      return Fail(Error(
          "sandbox: the memory ceiling cannot be enforced for the whole process tree: no writable "
          "cgroup with the memory controller (v2 delegated, or v1 memory hierarchy)"));
    }
    if (need_pids) {
      return Fail(Error(
          "sandbox: the process ceiling cannot be enforced for the whole process tree: no writable "
          "cgroup with the pids controller (v2 delegated, or v1 pids hierarchy)"));
    }
    return {};
  }

  std::vector<std::string> dirs_;
  std::string procs_dir_;    // lists every process of the tree
  std::string kill_dir_;     // v2 cgroup with cgroup.kill
  std::string freezer_dir_;  // v1 freezer cgroup
};

// ---------------------------------------------------------------------------------------------
// Fallback without cgroups or a PID namespace: the child leads its own process group and this
// process adopts orphaned descendants as child subreaper, so every descendant is found by walking
// the process table down from the child and from this process.

std::mutex g_live_mu;
std::set<pid_t> g_live_children;  // children of live Child objects, excluded from orphan sweeps

std::map<pid_t, std::vector<pid_t>> processChildren() {
  std::map<pid_t, std::vector<pid_t>> children;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return children;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string stat = readFile(std::string("/proc/") + e->d_name + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (state == "Z" || state == "X") continue;
    children[static_cast<pid_t>(ppid)].push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return children;
}

// Kills every live descendant of root, and the orphans this process adopted, until none is left.
void sweepDescendants(pid_t root) {
  pid_t self = ::getpid();
  for (int round = 0; round < 50; ++round) {
    auto children = processChildren();
    std::set<pid_t> live;
    {
      std::lock_guard lock(g_live_mu);
      live = g_live_children;
    }
    std::vector<pid_t> stack{root};
    for (pid_t p : children[self]) {
      if (!live.count(p)) stack.push_back(p);
    }
    std::vector<pid_t> found;
    while (!stack.empty()) {
      pid_t p = stack.back();
      stack.pop_back();
      for (pid_t c : children[p]) {
        found.push_back(c);
        stack.push_back(c);
      }
      if (p != root) found.push_back(p);
    }
    if (found.empty()) return;
    for (pid_t p : found) ::kill(p, SIGKILL);
    // Adopted orphans are ours to reap.
    for (pid_t p : found) ::waitpid(p, nullptr, WNOHANG);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void becomeSubreaper() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

// ---------------------------------------------------------------------------------------------
// The stream relay.

void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    ::sigaction(SIGPIPE, nullptr, &old);
    if (old.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  });
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

class StdioRelay {
 public:
  ~StdioRelay() {
    if (!started_) abort();
    Finish();
  }

  static Result<std::unique_ptr<StdioRelay>> Create() {
    auto relay = std::make_unique<StdioRelay>();
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return Fail(errnoError("pipe", errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
      int e = errno;
      ::close(in[0]);
      ::close(in[1]);
      return Fail(errnoError("pipe", e));
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
      int e = errno;
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      return Fail(errnoError("pipe", e));
    }
    relay->child_in_ = in[0];
    relay->stdin_w_ = in[1];
    relay->stdout_r_ = out[0];
    relay->child_out_ = out[1];
    relay->stderr_r_ = err[0];
    relay->child_err_ = err[1];
    relay->cancel_ = ::eventfd(0, EFD_CLOEXEC);
    if (relay->cancel_ < 0) {
      int e = errno;
      relay->abort();
      return Fail(errnoError("eventfd", e));
    }
    return relay;
  }

  int childIn() const { return child_in_; }
  int childOut() const { return child_out_; }
  int childErr() const { return child_err_; }

  void closeChildEnds() {
    closeFd(child_in_);
    closeFd(child_out_);
    closeFd(child_err_);
  }

  // Releases every pipe end; for launches that failed before the copy tasks started.
  void abort() {
    closeChildEnds();
    closeFd(stdin_w_);
    closeFd(stdout_r_);
    closeFd(stderr_r_);
  }

  // Starts the two output copiers and the input feeder.
  void Start(const StdioTargets& to) {
    ignoreSigpipe();
    running_ = 2;
    int out = ::fcntl(to.out, F_DUPFD_CLOEXEC, 0);
    int err = ::fcntl(to.err, F_DUPFD_CLOEXEC, 0);
    out_copier_ = std::thread([this, out] { copy(stdout_r_, out); });
    err_copier_ = std::thread([this, err] { copy(stderr_r_, err); });
    // The feeder may stay blocked on our input long after the child is gone, so it is detached
    // and owns both of its descriptors.
    int in = ::fcntl(to.in, F_DUPFD_CLOEXEC, 0);
    int stdin_w = stdin_w_;
    stdin_w_ = -1;
    std::thread([in, stdin_w] {
      char buf[16384];
      for (;;) {
        ssize_t n = in < 0 ? 0 : ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !writeAll(stdin_w, buf, static_cast<size_t>(n))) break;
      }
      if (in >= 0) ::close(in);
      ::close(stdin_w);
    }).detach();
    started_ = true;
  }

  // Waits for the output to drain; 2 seconds at most, then cuts the pipes. Runs once.
  void Finish() {
    std::call_once(finish_once_, [this] {
      if (started_) {
        std::unique_lock lock(mu_);
        if (!drained_.wait_for(lock, kDrainLimit, [this] { return running_ == 0; })) {
          uint64_t one = 1;
          [[maybe_unused]] ssize_t n = ::write(cancel_, &one, sizeof one);
          drained_.wait(lock, [this] { return running_ == 0; });
        }
      }
      if (out_copier_.joinable()) out_copier_.join();
      if (err_copier_.joinable()) err_copier_.join();
      closeFd(stdin_w_);
      closeFd(stdout_r_);
      closeFd(stderr_r_);
      closeFd(cancel_);
    });
  }

 private:
  void copy(int from, int to) {
    char buf[65536];
    pollfd fds[2] = {{from, POLLIN, 0}, {cancel_, POLLIN, 0}};
    bool writable = to >= 0;
    for (;;) {
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & POLLIN)) break;
      ssize_t n = ::read(from, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // A target that stopped accepting output ends the copy, as any error does.
      if (writable && !writeAll(to, buf, static_cast<size_t>(n))) break;
    }
    if (to >= 0) ::close(to);
    std::lock_guard lock(mu_);
    if (--running_ == 0) drained_.notify_all();
  }

  int stdin_w_ = -1, stdout_r_ = -1, stderr_r_ = -1;
  int child_in_ = -1, child_out_ = -1, child_err_ = -1;
  int cancel_ = -1;
  std::mutex mu_;
  std::condition_variable drained_;
  int running_ = 0;
  bool started_ = false;
  std::thread out_copier_, err_copier_;
  std::once_flag finish_once_;
};

// ---------------------------------------------------------------------------------------------
// Starting the child.

// Everything the cloned child needs, prepared before the clone so that it only makes system
// calls afterwards.
struct ExecPlan {
  std::vector<std::string> storage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* path = nullptr;
  const char* workspace = nullptr;
  int stdio[3] = {-1, -1, -1};  // descriptors that become 0, 1, 2
  int go_r = -1;                // the child execs only after reading one byte from here
  int status_w = -1;            // close-on-exec; an exec failure writes its errno here
};

[[noreturn]] void childMain(const ExecPlan& plan) {
  // Dies with the thread that started it: with a PID namespace this takes the whole tree along.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  ::setpgid(0, 0);
  for (int i = 0; i < 3; ++i) {
    if (plan.stdio[i] >= 0) ::dup2(plan.stdio[i], i);
  }
  // Nothing of this process leaks into the child besides its three streams.
  ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
  char go = 0;
  ssize_t n;
  do {
    n = ::read(plan.go_r, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::_exit(127);  // the parent gave up on this launch
  int err = 0;
  if (::chdir(plan.workspace) != 0) {
    err = errno;
  } else {
    ::execve(plan.path, plan.argv.data(), plan.envp.data());
    err = errno;
  }
  [[maybe_unused]] ssize_t w = ::write(plan.status_w, &err, sizeof err);
  ::_exit(127);
}

// Clones the child, in a PID namespace of its own when asked. -1 with errno on failure; a host
// that refuses the namespace gives one of the errors isNamespaceRefused names.
pid_t cloneChild(const ExecPlan& plan, bool in_pid_namespace) {
  unsigned long flags = SIGCHLD | (in_pid_namespace ? CLONE_NEWPID : 0);
  long pid = ::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, 0);
  if (pid == 0) childMain(plan);
  return static_cast<pid_t>(pid);
}

bool isNamespaceRefused(int err) {
  return err == EPERM || err == EINVAL || err == ENOSPC || err == EUSERS;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Child::Impl {
  pid_t pid = -1;
  bool pid_namespace = false;
  std::mutex mu;         // guards reaped and killed against KillTree from another thread
  bool reaped = false;   // once true, pid may name another process
  bool killed = false;   // KillTree was called
  bool closed = false;
  Cgroups cgroups;
  std::unique_ptr<StdioRelay> relay;

  void signalTree() {
    {
      std::lock_guard lock(mu);
      killed = true;
      // The zombie keeps the id ours until it is reaped. The child leads its own process group;
      // as the init of a PID namespace its death ends everything in the namespace.
      if (!reaped) {
        ::kill(pid, SIGKILL);
        ::kill(-pid, SIGKILL);
      }
    }
    cgroups.KillAll();
  }
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Child::~Child() { Close(); }

StdioTargets StdioTargets::Own() { return {0, 1, 2}; }

void SetLinuxContainmentForTesting(LinuxContainment allowed) {
  g_allow_cgroups = allowed.cgroups;
  g_allow_pidns = allowed.pid_namespace;
}

Result<std::unique_ptr<Child>> Child::Start(const launchSpec& spec) {
  return Start(spec, StdioTargets::Own());
}

Result<std::unique_ptr<Child>> Child::Start(const launchSpec& spec, const StdioTargets& relay_to) {
  auto impl = std::make_unique<Impl>();
  // A PID namespace alone holds the whole tree and ends it with its init, so cgroups are made only
  // for the ceilings, or to hold the tree where no namespace can be had (then also later, below).
  const bool ceilings = spec.MaxMemory != 0 || spec.MaxProcs > 0;
  impl->pid_namespace = g_allow_pidns;
  const bool cgroups_made = ceilings || !impl->pid_namespace;
  if (cgroups_made) {
    if (auto made = impl->cgroups.Create(spec, g_allow_cgroups); !made) return Fail(made.error());
  }

  if (spec.RelayStdio) {
    auto relay = StdioRelay::Create();
    if (!relay) return Fail(relay.error());  // the cgroups go with impl
    impl->relay = std::move(*relay);
  }

  ExecPlan plan;
  plan.storage.reserve(1 + spec.Args.size() + spec.Env.size());
  plan.storage.push_back(spec.Command);
  for (const auto& a : spec.Args) plan.storage.push_back(a);
  for (const auto& e : spec.Env) plan.storage.push_back(e);
  for (size_t i = 0; i < plan.storage.size(); ++i) {
    (i <= spec.Args.size() ? plan.argv : plan.envp).push_back(plan.storage[i].data());
  }
  plan.argv.push_back(nullptr);
  plan.envp.push_back(nullptr);
  plan.path = spec.Command.c_str();
  plan.workspace = spec.Workspace.c_str();

  int null_fd = -1;
  if (impl->relay) {
    plan.stdio[0] = impl->relay->childIn();
    plan.stdio[1] = impl->relay->childOut();
    plan.stdio[2] = impl->relay->childErr();
  } else {
    null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    plan.stdio[0] = plan.stdio[1] = plan.stdio[2] = null_fd;
  }
  int go[2], status[2];
  if (::pipe2(go, O_CLOEXEC) != 0) {
    int e = errno;
    closeFd(null_fd);
    if (impl->relay) impl->relay->abort();
    return Fail(errnoError("pipe", e));
  }
  if (::pipe2(status, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(go[0]);
    ::close(go[1]);
    closeFd(null_fd);
    if (impl->relay) impl->relay->abort();
    return Fail(errnoError("pipe", e));
  }
  plan.go_r = go[0];
  plan.status_w = status[1];

  if (!impl->pid_namespace && !impl->cgroups.Tracks()) becomeSubreaper();
  pid_t pid = cloneChild(plan, impl->pid_namespace);
  int clone_errno = errno;
  if (pid < 0 && impl->pid_namespace && isNamespaceRefused(clone_errno)) {
    // The host refuses the namespace: the tree is held by cgroups, or failing those by the process
    // group and subreaper. Without a ceiling, making the cgroups cannot fail.
    impl->pid_namespace = false;
    if (!cgroups_made) (void)impl->cgroups.Create(spec, g_allow_cgroups);
    if (!impl->cgroups.Tracks()) becomeSubreaper();
    pid = cloneChild(plan, false);
    clone_errno = errno;
  }
  ::close(go[0]);
  ::close(status[1]);
  closeFd(null_fd);
  if (impl->relay) impl->relay->closeChildEnds();
  auto fail_started = [&](Error e) -> Result<std::unique_ptr<Child>> {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(go[1]);
    ::close(status[0]);
    if (impl->relay) impl->relay->abort();
    return Fail(std::move(e));
  };
  if (pid < 0) {
    ::close(go[1]);
    ::close(status[0]);
    if (impl->relay) impl->relay->abort();
    return Fail(errnoError("clone", clone_errno));
  }
  impl->pid = pid;
  if (auto placed = impl->cgroups.Place(pid); !placed) return fail_started(placed.error());

  // Release the child and learn whether its exec succeeded: the status pipe closes on exec.
  char one = 1;
  if (::write(go[1], &one, 1) != 1) return fail_started(errnoError("start", errno));
  ::close(go[1]);
  go[1] = -1;
  int exec_errno = 0;
  ssize_t n;
  do {
    n = ::read(status[0], &exec_errno, sizeof exec_errno);
  } while (n < 0 && errno == EINTR);
  ::close(status[0]);
  status[0] = -1;
  if (n == sizeof exec_errno) {
    ::waitpid(pid, nullptr, 0);
    if (impl->relay) impl->relay->abort();
    return Fail(errnoError("start " + spec.Command, exec_errno));
  }
  {
    std::lock_guard lock(g_live_mu);
    g_live_children.insert(pid);
  }
  if (impl->relay) impl->relay->Start(relay_to);
  return std::unique_ptr<Child>(new Child(std::move(impl)));
}

Result<std::int64_t> Child::Wait() {
  Impl& c = *impl_;
  if (c.pid < 0 || c.reaped) return Fail(Error("no process to wait for"));
  // Learn of the end without reaping, so the id stays ours while KillTree may still use it.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    Error e = errnoError("wait", errno);
    if (c.relay) c.relay->Finish();
    return Fail(e);
  }
  int status = 0;
  bool killed;
  {
    std::lock_guard lock(c.mu);
    ::waitpid(c.pid, &status, 0);
    c.reaped = true;
    killed = c.killed;
  }
  if (c.relay) c.relay->Finish();
  if (WIFEXITED(status)) return static_cast<std::int64_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    if (killed && WTERMSIG(status) == SIGKILL) return 1;
    return 128 + static_cast<std::int64_t>(WTERMSIG(status));
  }
  return 1;
}

Status Child::KillTree() {
  Impl& c = *impl_;
  if (c.pid < 0 || c.closed) return {};
  c.signalTree();
  if (!c.pid_namespace && !c.cgroups.Tracks()) sweepDescendants(c.pid);
  return {};
}

Status Child::Close() {
  if (!impl_ || impl_->closed) return {};
  Impl& c = *impl_;
  if (c.relay) c.relay->Finish();
  if (c.pid >= 0) {
    bool reaped;
    {
      std::lock_guard lock(c.mu);
      reaped = c.reaped;
    }
    if (!reaped) {
      c.signalTree();
      std::lock_guard lock(c.mu);
      ::waitpid(c.pid, nullptr, 0);
      c.reaped = true;
    }
    if (!c.pid_namespace && !c.cgroups.Tracks()) {
      ::kill(-c.pid, SIGKILL);
      sweepDescendants(c.pid);
    }
    std::lock_guard lock(g_live_mu);
    g_live_children.erase(c.pid);
  }
  c.cgroups.Remove();
  c.relay.reset();
  c.closed = true;
  return {};
}

}  // namespace qel::sandbox
