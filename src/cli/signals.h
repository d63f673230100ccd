// Taking over the interrupt and termination requests of the host (Ctrl-C, SIGTERM, console close):
// once watched, none of them ends the process; the first one is handed to a callback, later ones
// are taken and dropped.
#pragma once

#include <functional>
#include <string_view>

namespace qel::cli {

// The callback receives "interrupt" or "terminated" and runs on a task of its own. Call once,
// before any other thread of the process is started, so that every thread leaves the signals to
// the watcher (child processes get the host's default treatment back).
void WatchShutdownSignals(std::function<void(std::string_view name)> on_first);

}  // namespace qel::cli
