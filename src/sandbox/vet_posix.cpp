#include "sandbox/vet.h"

namespace qel::sandbox {

// A POSIX child needs no variable of this process to start; the caller's list is the whole
// environment.
std::vector<std::string> augmentEnv(std::vector<std::string> env) { return env; }

}  // namespace qel::sandbox
