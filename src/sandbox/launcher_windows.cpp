#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sandbox/command_line.h"
#include "sandbox/launcher.h"

namespace qel::sandbox {
namespace {

constexpr auto kDrainLimit = std::chrono::seconds(2);

// The system's own message text for the last failure.
Error lastError() { return SystemError("", static_cast<int>(GetLastError())); }

void closeHandle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

// A copy of h for this process's own use, not inheritable; null when h is not a usable handle.
HANDLE duplicateForUse(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

Result<HANDLE> createJob(const launchSpec& spec) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return Fail(lastError());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (spec.MaxProcs > 0) {
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    info.BasicLimitInformation.ActiveProcessLimit = static_cast<DWORD>(spec.MaxProcs);
  }
  if (spec.MaxMemory != 0) {
    info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
    info.JobMemoryLimit = static_cast<SIZE_T>(spec.MaxMemory);
  }
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
    Error e = lastError();
    CloseHandle(job);
    return Fail(e);
  }
  return job;
}

struct PipePair {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

Result<PipePair> newPipePair() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  PipePair p;
  if (!CreatePipe(&p.read, &p.write, &sa, 0)) return Fail(lastError());
  return p;
}

Status clearInherit(HANDLE h) {
  if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0)) return Fail(lastError());
  return {};
}

// The pipes and copy tasks of one child. Each copy task owns the handles it reads and writes, so
// a handle is never closed under a blocked read: cutting the relay cancels the read instead.
class StdioRelay {
 public:
  ~StdioRelay() {
    if (!started_) abort();
    finish();
  }

  static Result<std::unique_ptr<StdioRelay>> create() {
    auto in = newPipePair();
    if (!in) return Fail(in.error());
    auto out = newPipePair();
    if (!out) {
      CloseHandle(in->read);
      CloseHandle(in->write);
      return Fail(out.error());
    }
    auto err = newPipePair();
    if (!err) {
      for (HANDLE h : {in->read, in->write, out->read, out->write}) CloseHandle(h);
      return Fail(err.error());
    }
    for (HANDLE parent_end : {in->write, out->read, err->read}) {
      if (auto cleared = clearInherit(parent_end); !cleared) {
        for (HANDLE h : {in->read, in->write, out->read, out->write, err->read, err->write}) {
          CloseHandle(h);
        }
        return Fail(cleared.error());
      }
    }
    auto relay = std::make_unique<StdioRelay>();
    relay->child_in_ = in->read;
    relay->stdin_w_ = in->write;
    relay->stdout_r_ = out->read;
    relay->child_out_ = out->write;
    relay->stderr_r_ = err->read;
    relay->child_err_ = err->write;
    return relay;
  }

  // In the order the child's handle list and STARTUPINFO take them.
  HANDLE childIn() const { return child_in_; }
  HANDLE childOut() const { return child_out_; }
  HANDLE childErr() const { return child_err_; }

  void closeChildEnds() {
    closeHandle(child_in_);
    closeHandle(child_out_);
    closeHandle(child_err_);
  }

  // Releases every pipe end; for launches that failed before the copy tasks started.
  void abort() {
    closeChildEnds();
    closeHandle(stdin_w_);
    closeHandle(stdout_r_);
    closeHandle(stderr_r_);
  }

  // Starts the output copier, the error copier and the input feeder.
  void start(const StdioTargets& to) {
    state_ = std::make_shared<Shared>();
    state_->running = 2;
    out_copier_ = std::thread(copy, state_, 0, stdout_r_, duplicateForUse(to.out));
    err_copier_ = std::thread(copy, state_, 1, stderr_r_, duplicateForUse(to.err));
    stdout_r_ = stderr_r_ = nullptr;  // owned by the copiers now
    // The feeder may stay blocked on our input long after the child is gone; it ends at the next
    // failed write or with this process.
    std::thread(feed, duplicateForUse(to.in), stdin_w_).detach();
    stdin_w_ = nullptr;
    started_ = true;
  }

  // Waits for the output to drain; 2 seconds at most, then cuts the pipes. Runs once.
  void finish() {
    std::call_once(finish_once_, [this] {
      if (started_) {
        std::unique_lock lock(state_->mu);
        if (!state_->drained.wait_for(lock, kDrainLimit, [this] { return state_->running == 0; })) {
          state_->cut = true;
          // A copier may be just about to read, so the cancel is repeated for a while. A read
          // that cannot be cancelled ends when the job is closed and the writers die.
          for (int i = 0; i < 20 && state_->running != 0; ++i) {
            for (HANDLE t : state_->threads) {
              if (t != nullptr) CancelSynchronousIo(t);
            }
            state_->drained.wait_for(lock, std::chrono::milliseconds(10),
                                     [this] { return state_->running == 0; });
          }
        }
      }
      for (std::thread* t : {&out_copier_, &err_copier_}) {
        if (!t->joinable()) continue;
        bool done;
        {
          std::lock_guard lock(state_->mu);
          done = state_->running == 0;
        }
        if (done) {
          t->join();
        } else {
          t->detach();
        }
      }
      closeHandle(stdin_w_);
      closeHandle(stdout_r_);
      closeHandle(stderr_r_);
    });
  }

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable drained;
    int running = 0;
    std::atomic<bool> cut{false};
    HANDLE threads[2] = {};  // the copiers' own thread handles, for cancelling their reads
    ~Shared() {
      for (HANDLE& t : threads) closeHandle(t);
    }
  };

  static void copy(std::shared_ptr<Shared> state, int index, HANDLE from, HANDLE to) {
    {
      HANDLE self = nullptr;
      DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0,
                      FALSE, DUPLICATE_SAME_ACCESS);
      std::lock_guard lock(state->mu);
      state->threads[index] = self;
    }
    char buf[65536];
    while (!state->cut) {
      DWORD n = 0;
      if (!ReadFile(from, buf, sizeof buf, &n, nullptr) || n == 0) break;
      if (state->cut) break;
      for (DWORD done = 0; to != nullptr && done < n;) {
        DWORD wrote = 0;
        if (!WriteFile(to, buf + done, n - done, &wrote, nullptr) || wrote == 0) {
          closeHandle(to);  // a target that stopped accepting ends the forwarding
          break;
        }
        done += wrote;
      }
    }
    CloseHandle(from);
    closeHandle(to);
    std::lock_guard lock(state->mu);
    if (--state->running == 0) state->drained.notify_all();
  }

  static void feed(HANDLE from, HANDLE to) {
    char buf[16384];
    for (;;) {
      DWORD n = 0;
      if (from == nullptr || !ReadFile(from, buf, sizeof buf, &n, nullptr) || n == 0) break;
      DWORD done = 0;
      while (done < n) {
        DWORD wrote = 0;
        if (!WriteFile(to, buf + done, n - done, &wrote, nullptr) || wrote == 0) break;
        done += wrote;
      }
      if (done < n) break;
    }
    closeHandle(from);
    CloseHandle(to);
  }

  HANDLE stdin_w_ = nullptr, stdout_r_ = nullptr, stderr_r_ = nullptr;
  HANDLE child_in_ = nullptr, child_out_ = nullptr, child_err_ = nullptr;
  bool started_ = false;
  std::shared_ptr<Shared> state_;
  std::thread out_copier_, err_copier_;
  std::once_flag finish_once_;
};

// A PROC_THREAD_ATTRIBUTE_HANDLE_LIST naming exactly the handles the child may inherit.
Result<LPPROC_THREAD_ATTRIBUTE_LIST> newHandleList(HANDLE* handles, size_t count) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  if (size == 0) return Fail(Error("sandbox: cannot size the handle attribute list"));
  void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (block == nullptr) return Fail(lastError());
  auto list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(block);
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    Error e = lastError();
    VirtualFree(block, 0, MEM_RELEASE);
    return Fail(e);
  }
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 count * sizeof(HANDLE), nullptr, nullptr)) {
    Error e = lastError();
    DeleteProcThreadAttributeList(list);
    VirtualFree(block, 0, MEM_RELEASE);
    return Fail(e);
  }
  return list;
}

void deleteHandleList(LPPROC_THREAD_ATTRIBUTE_LIST& list) {
  if (list == nullptr) return;
  DeleteProcThreadAttributeList(list);
  VirtualFree(list, 0, MEM_RELEASE);
  list = nullptr;
}

}  // namespace

struct Child::Impl {
  HANDLE proc = nullptr;
  HANDLE job = nullptr;
  std::unique_ptr<StdioRelay> relay;

  void finishRelay() {
    if (relay) {
      relay->finish();
      relay.reset();
    }
  }
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Child::~Child() { Close(); }

StdioTargets StdioTargets::Own() {
  return {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
          GetStdHandle(STD_ERROR_HANDLE)};
}

Result<std::unique_ptr<Child>> Child::Start(const launchSpec& spec) {
  return Start(spec, StdioTargets::Own());
}

Result<std::unique_ptr<Child>> Child::Start(const launchSpec& spec, const StdioTargets& relay_to) {
  auto job_made = createJob(spec);
  if (!job_made) return Fail(job_made.error());
  HANDLE job = *job_made;

  std::unique_ptr<StdioRelay> relay;
  LPPROC_THREAD_ATTRIBUTE_LIST handle_list = nullptr;
  HANDLE inherited[3] = {};
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(STARTUPINFOW);
  if (spec.RelayStdio) {
    auto made = StdioRelay::create();
    if (!made) {
      CloseHandle(job);
      return Fail(made.error());
    }
    relay = std::move(*made);
    inherited[0] = relay->childIn();
    inherited[1] = relay->childOut();
    inherited[2] = relay->childErr();
    auto list = newHandleList(inherited, 3);
    if (!list) {
      relay->abort();
      CloseHandle(job);
      return Fail(list.error());
    }
    handle_list = *list;
    si.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inherited[0];
    si.StartupInfo.hStdOutput = inherited[1];
    si.StartupInfo.hStdError = inherited[2];
    si.lpAttributeList = handle_list;
  }

  std::u16string dir = toUtf16(spec.Workspace);
  if (dir.find(u'\0') != std::u16string::npos) {
    deleteHandleList(handle_list);
    if (relay) relay->abort();
    CloseHandle(job);
    return Fail(SystemError("", ERROR_INVALID_PARAMETER));
  }
  auto line = makeCommandLine(spec.Command, spec.Args);
  std::u16string env = createEnvBlock(spec.Env);
  DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
  if (relay) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION pi{};
  BOOL created = FALSE;
  DWORD create_error = ERROR_INVALID_PARAMETER;  // a command line that cannot be passed
  if (line) {
    created = CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line->data()), nullptr, nullptr,
                             relay ? TRUE : FALSE, flags, env.data(),
                             reinterpret_cast<const wchar_t*>(dir.c_str()),
                             &si.StartupInfo, &pi);
    if (!created) create_error = GetLastError();
  }
  deleteHandleList(handle_list);
  if (!created) {
    if (relay) relay->abort();
    CloseHandle(job);
    return Fail(SystemError("", static_cast<int>(create_error)));
  }
  // The child holds its own copies now; end-of-stream reaches the copiers when its side closes.
  if (relay) relay->closeChildEnds();

  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    Error e = lastError();
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    if (relay) relay->abort();
    return Fail(e);
  }
  DWORD resumed = ResumeThread(pi.hThread);
  Error resume_error = resumed == static_cast<DWORD>(-1) ? lastError() : Error();
  CloseHandle(pi.hThread);
  if (resumed == static_cast<DWORD>(-1)) {
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    CloseHandle(job);
    if (relay) relay->abort();
    return Fail(resume_error);
  }
  // The creation's process handle is kept as the waitable object: it can never name another
  // process, which reopening by id could.
  if (relay) relay->start(relay_to);
  auto impl = std::make_unique<Impl>();
  impl->proc = pi.hProcess;
  impl->job = job;
  impl->relay = std::move(relay);
  return std::unique_ptr<Child>(new Child(std::move(impl)));
}

Result<std::int64_t> Child::Wait() {
  Impl& c = *impl_;
  if (c.proc == nullptr) return Fail(Error("no process to wait for"));
  DWORD code = 0;
  Error failure;
  bool failed = false;
  if (WaitForSingleObject(c.proc, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(c.proc, &code)) {
    failure = lastError();
    failed = true;
  }
  c.finishRelay();
  if (failed) return Fail(failure);
  return static_cast<std::int64_t>(code);
}

Status Child::KillTree() {
  Impl& c = *impl_;
  if (c.job == nullptr) return {};
  if (!TerminateJobObject(c.job, 1)) return Fail(lastError());
  return {};
}

Status Child::Close() {
  if (!impl_) return {};
  Impl& c = *impl_;
  c.finishRelay();
  closeHandle(c.proc);
  if (c.job == nullptr) return {};
  HANDLE job = c.job;
  c.job = nullptr;
  // Kill-on-close: closing the only handle ends every process still in the job.
  if (!CloseHandle(job)) return Fail(lastError());
  return {};
}

}  // namespace qel::sandbox
