#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "cli/signals.h"

namespace qel::cli {

void WatchShutdownSignals(std::function<void(std::string_view name)> on_first) {
  // Blocked here, the signals stay pending for sigwait in every thread started afterwards.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, on_first = std::move(on_first)] {
    bool first = true;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (!first) continue;  // later requests are taken and dropped
      first = false;
      on_first(sig == SIGINT ? "interrupt" : "terminated");
    }
  }).detach();
}

}  // namespace qel::cli
