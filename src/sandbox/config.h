// The caller's description of one sandboxed run, filled by the wrap command and read by the
// sandbox.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::sandbox {

struct RunConfig {
  // A bare name (looked up on the executable search path) or a path, relative to the workspace
  // or absolute.
  std::string Command;
  // The arguments after the command.
  std::vector<std::string> Args;
  // The workspace root folder.
  std::string Workspace;
  // "KEY=VALUE" entries; with SystemRoot they are the child's entire environment.
  std::vector<std::string> Env;
  // Memory ceiling of the whole process tree in bytes; 0 = none.
  uint64_t MaxMemory = 0;
  // Ceiling on live processes in the tree; 0 or less = none.
  int64_t MaxProcs = 0;
  // Time limit counted from the launch; 0 or less means 30 seconds.
  std::chrono::nanoseconds Timeout{0};
  // Snapshot the workspace before the launch and roll it back after a contained run.
  bool Rollback = false;
  // Names or paths of executables outside the workspace that may be launched.
  std::vector<std::string> TrustedBinaries;
  // Relay the child's standard streams to this process's own.
  bool RelayStdio = false;
};

}  // namespace qel::sandbox
