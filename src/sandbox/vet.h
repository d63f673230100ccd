// Vetting turns a run configuration into a launchSpec, which is all the launcher
// sees: a link-free workspace that exists, a command that is one existing file inside it (or this
// executable, or one the caller trusts), path-like arguments made absolute and kept inside the
// workspace, and an environment of exactly the caller's entries plus the host's SystemRoot.
// Vetting only reads the file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sandbox/config.h"

namespace qel::sandbox {

inline constexpr Sentinel ErrConfigRejected{"sandbox configuration rejected"};
inline constexpr Sentinel ErrPathEscapes{"sandbox path escapes workspace"};

struct launchSpec {
  std::string Command;             // absolute, links resolved
  std::vector<std::string> Args;   // after resolveArgs; the command is not among them
  std::vector<std::string> Env;    // "KEY=VALUE", sorted by byte value
  std::string Workspace;           // absolute, links resolved; the child's current folder
  uint64_t MaxMemory = 0;          // 0 = no ceiling
  int64_t MaxProcs = 0;            // 0 or less = no ceiling
  bool RelayStdio = false;
};

// The whole vetting; the first failure is returned.
Result<launchSpec> prepare(const RunConfig& config);

// Resolves the command (a path inside root, or a bare name on the search path) and admits it.
Result<std::string> resolveCommand(std::string_view root, std::string_view command,
                                   const std::vector<std::string>& trusted);
// Rewrites every path-like argument to an absolute path inside root; others stay as they are.
Result<std::vector<std::string>> resolveArgs(std::string_view root,
                                             const std::vector<std::string>& args);
// Checks "KEY=VALUE" entries (no empty key, no NUL in a key, no duplicate key) and sorts them.
Result<std::vector<std::string>> buildEnv(const std::vector<std::string>& entries);
// Adds the host's SystemRoot (Windows) unless the list already has one; elsewhere adds nothing.
std::vector<std::string> augmentEnv(std::vector<std::string> env);
// The rule of augmentEnv with the host's value given (empty = unset).
std::vector<std::string> augmentEnvWith(std::vector<std::string> env,
                                        std::string_view system_root);

bool isPathLike(std::string_view text);
// A relative path that leaves its base: "..", "../x" (host separator) or an absolute path.
bool escapes(std::string_view relative);
// Null when path lies inside root; else "sandbox path escapes workspace: <path>".
Status contained(std::string_view root, std::string_view path);
// path is this very executable.
bool isHostExecutable(std::string_view path);
bool isTrustedBinary(std::string_view given, std::string_view resolved,
                     const std::vector<std::string>& trusted);

}  // namespace qel::sandbox
