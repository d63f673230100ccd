// Stand-in until the vetted launch specification lands; same fields.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
namespace qel::sandbox {
struct launchSpec {
  std::string Command;
  std::vector<std::string> Args;
  std::vector<std::string> Env;
  std::string Workspace;
  std::uint64_t MaxMemory = 0;
  std::int64_t MaxProcs = 0;
  bool RelayStdio = false;
};
}  // namespace qel::sandbox
