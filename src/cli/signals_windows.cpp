#include <windows.h>

#include <atomic>
#include <thread>

#include "cli/signals.h"

namespace qel::cli {

namespace {

std::function<void(std::string_view)>* g_on_first = nullptr;
std::atomic<bool> g_seen{false};

// Runs on a thread the system starts for each console event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  std::string_view name;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      name = "interrupt";
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      name = "terminated";
      break;
    default:
      return FALSE;
  }
  if (!g_seen.exchange(true)) (*g_on_first)(name);
  return TRUE;  // handled: the process goes on
}

}  // namespace

void WatchShutdownSignals(std::function<void(std::string_view name)> on_first) {
  g_on_first = new std::function<void(std::string_view)>(std::move(on_first));
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

}  // namespace qel::cli
