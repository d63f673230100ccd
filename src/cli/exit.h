// Ending the process from a command.
#pragma once

namespace qel::cli {

// Flushes standard output and error and ends the process at once with the given status. Threads
// that are still blocked (a standard-input watcher, say) do not hold the exit up.
[[noreturn]] void Exit(int status);

}  // namespace qel::cli
