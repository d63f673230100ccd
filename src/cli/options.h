// The option sets of the commands: one record per command, filled by its parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/flags.h"

namespace qel::cli {

struct WrapOptions {
  std::string workspace;
  MultiString env;
  uint64_t max_mem = 0;
  int64_t max_procs = 0;
  std::chrono::nanoseconds timeout{0};
  bool rollback = false;
  std::string record_dir;
};

struct ProxyOptions {
  std::string listen;
  MultiString origin;
  MultiString allow_domain;
  std::string record_dir;
  std::string evidence_out;
  bool enable_economy = false;
  bool enable_swarm = false;
};

struct VerifyPackOptions {
  std::string pack;
  std::string pubkey;
};

struct ProtectOptions {
  MultiString config;
  bool discover = false;
  std::string qel_bin;
  std::string workspace;
  bool dry_run = false;
};

// Each binds its record to a new option set named as the command.
FlagSet WrapFlags(WrapOptions& o);
FlagSet ProxyFlags(ProxyOptions& o);
FlagSet VerifyPackFlags(VerifyPackOptions& o);
FlagSet ProtectEnvFlags(ProtectOptions& o);
FlagSet UnprotectEnvFlags(ProtectOptions& o);

}  // namespace qel::cli
