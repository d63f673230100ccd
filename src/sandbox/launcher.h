// Starts one vetted command as a child process inside containment that holds its whole process
// tree, and gives the supervisor three operations on it: wait for the child, kill the tree, close.
//
// Windows: a fresh job object with kill-on-close (and the optional active-process and job-memory
// limits); the child is created suspended, placed in the job, then resumed.
// Linux: the child is cloned blocked on a pipe and execs only once it is inside its containment:
// a PID namespace where permitted (the child is its init, so its death, or this process's, ends
// every descendant); cgroups for the ceilings, and to hold and kill the tree where the host refuses
// the namespace (v2 when delegated and writable, else the v1 memory/pids/freezer hierarchies); and
// without either, its own process group with this process as child subreaper. A ceiling that
// cannot be enforced for the whole tree fails the start.
// On Linux the process-count ceiling counts threads as well as processes (the pids controller).
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "sandbox/vet.h"

namespace qel::sandbox {

#ifdef _WIN32
using NativeFile = void*;  // HANDLE
#else
using NativeFile = int;  // file descriptor
#endif

// Where a relayed child's streams go. The launcher duplicates these, so the caller keeps ownership.
struct StdioTargets {
  NativeFile in;
  NativeFile out;
  NativeFile err;
  static StdioTargets Own();  // this process's standard input, output and error
};

class Child {
 public:
  // Starts spec.Command in its containment. With spec.RelayStdio the child's streams are relayed
  // through pipes to relay_to; otherwise the child gets no terminal streams of this process.
  // Linux: call it from a thread that outlives the child (the child is bound to it for the
  // kill-on-parent-death guarantee).
  static Result<std::unique_ptr<Child>> Start(const launchSpec& spec);
  static Result<std::unique_ptr<Child>> Start(const launchSpec& spec, const StdioTargets& relay_to);

  ~Child();  // Close()
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Blocks until the child process ends, then drains the relay (cut 2 seconds after the end when a
  // descendant keeps the pipes open). The exit code as a non-negative number; a tree ended by
  // KillTree reports 1 (on Linux a child ended by some other signal reports 128 + the signal), or
  // the failure of the wait itself.
  Result<std::int64_t> Wait();

  // Ends every process of the tree with exit code 1. May run on another thread while Wait blocks.
  Status KillTree();

  // Finishes the relay, releases the process and ends every process still in the containment.
  // Never concurrent with Wait. Safe to call more than once.
  Status Close();

  struct Impl;

 private:
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#ifndef _WIN32
// Which containment mechanisms Start may use on Linux; tests narrow it to exercise the weaker
// paths. Applies to later starts.
struct LinuxContainment {
  bool cgroups = true;
  bool pid_namespace = true;
};
void SetLinuxContainmentForTesting(LinuxContainment allowed);
#endif

}  // namespace qel::sandbox
