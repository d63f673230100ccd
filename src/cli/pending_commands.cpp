// Commands whose work is still to come parse their options in full, so that every listing and
// diagnostic is already what users will see, and then say that they are not built yet.
#include <cstdio>

#include "cli/commands.h"
#include "cli/exit.h"
#include "cli/options.h"

namespace qel::cli {

void notBuiltYet(const char* command) {
  std::fprintf(stderr, "qel-d: %s is not built yet\n", command);
  Exit(1);
}

void runProxy(const Args& args) {
  ProxyOptions o;
  ProxyFlags(o).ParseOrExit(args);
  notBuiltYet("proxy");
}

void runVerifyPack(const Args& args) {
  VerifyPackOptions o;
  VerifyPackFlags(o).ParseOrExit(args);
  notBuiltYet("verify-pack");
}

void runProtectEnv(const Args& args) {
  ProtectOptions o;
  ProtectEnvFlags(o).ParseOrExit(args);
  notBuiltYet("protect-env");
}

void runUnprotectEnv(const Args& args) {
  ProtectOptions o;
  UnprotectEnvFlags(o).ParseOrExit(args);
  notBuiltYet("unprotect-env");
}

}  // namespace qel::cli
