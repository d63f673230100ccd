/*
 * Dispatches on the first argument after the program path and builds the usage text and the
 * three-line version report. The help words and version are answered here; the five commands are
 * found in a fixed table and called with the arguments after their name. A command that returns
 * counts as success, status 0, while a missing or unknown command prints the usage and gives
 * status 1.
 */
#include "cli/main.h"

#include <cstdio>
#include <string_view>

#include "cli/commands.h"
#include "conformance/vectors.h"

namespace qel {

namespace {

#if defined(_WIN32)
constexpr const char* kTargetOS = "windows";
#else
// Every build not for Windows reports itself as linux.
constexpr const char* kTargetOS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kTargetArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kTargetArch = "arm64";
#else
#error "unsupported target architecture"
#endif

// The toolchain that built this executable, as it names its own version.
#if defined(__clang__)
constexpr const char* kToolchainLabel = "Built with clang++";
#elif defined(__GNUC__)
constexpr const char* kToolchainLabel = "Built with g++";
#endif

}  // namespace

void printUsage() { std::fputs(UsageText().c_str(), stderr); }

void runVersion() { std::fputs(VersionReport().c_str(), stdout); }

std::string UsageText() {
  std::string out = "qel-d \xE2\x80\x94 QEL v2 Production Runtime & Sidecar Daemon (v";
  out += kVersion;
  out += ")\n\nUsage:\n";
  out += "  qel-d version\n";
  out +=
      "  qel-d wrap [--workspace <dir>] [--env KEY=VAL ...] [--max-mem <bytes>] "
      "[--max-procs <n>] [--timeout <dur>] [--rollback] [--record-dir <dir>] -- <cmd> "
      "[args...]\n";
  out +=
      "  qel-d proxy [--listen 127.0.0.1:8402] [--origin <origin> ...] [--allow-domain "
      "<domain> ...] [--record-dir <dir>] [--evidence-out <pack.zip>] [--enable-economy] "
      "[--enable-swarm]\n";
  out += "  qel-d verify-pack --pack <file.zip> --pubkey <path>\n";
  out +=
      "  qel-d protect-env [--config <path> ...] [--discover] [--qel-bin <path>] "
      "[--workspace <dir>] [--dry-run]\n";
  out += "  qel-d unprotect-env [--config <path> ...] [--discover]\n";
  return out;
}

std::string VersionReport() {
  // The two embedded vector counts are summed for the total and also shown one by one.
  const auto [v1, v2] = conformance::VectorCounts();
  std::string out = std::string("qel-d version ") + kVersion + " (" + kTargetOS + "/" +
                    kTargetArch + ")\n";
  // __VERSION__ is the compiler's own version string.
  out += std::string(kToolchainLabel) + ": " + __VERSION__ + "\n";
  out += "Embedded Conformance Vectors: " + std::to_string(v1 + v2) + " (v1: " +
         std::to_string(v1) + ", v2: " + std::to_string(v2) + ")\n";
  return out;
}

int Main(const std::vector<std::string>& args) {
  // With no command at all the usage goes to standard error with status 1, whereas an explicit
  // help request gives 0.
  if (args.size() < 2) {
    printUsage();
    return 1;
  }
  const std::string_view command = args[1];
  const cli::Args rest(args.begin() + 2, args.end());
  if (command == "-h" || command == "help" || command == "--help") {
    printUsage();
    return 0;
  }
  if (command == "version") {
    runVersion();
    return 0;
  }
  using Command = void (*)(const cli::Args&);
  static constexpr std::pair<std::string_view, Command> kCommands[] = {
      {"wrap", cli::runWrap},
      {"proxy", cli::runProxy},
      {"verify-pack", cli::runVerifyPack},
      {"protect-env", cli::runProtectEnv},
      {"unprotect-env", cli::runUnprotectEnv},
  };
  for (const auto& [name, run] : kCommands) {
    if (command == name) {
      run(rest);
      // Commands that fail end the process themselves, so reaching here means success.
      return 0;
    }
  }
  std::fprintf(stderr, "unknown subcommand: %s\n", args[1].c_str());
  printUsage();
  return 1;
}

}  // namespace qel
