// The commands. Each takes the arguments after its name, ends the process itself on failure and
// returns on success (status 0), unless its own rules say otherwise.
#pragma once

#include <string>
#include <vector>

namespace qel::cli {

using Args = std::vector<std::string>;

void runWrap(const Args& args);
void runProxy(const Args& args);
void runVerifyPack(const Args& args);
void runProtectEnv(const Args& args);
void runUnprotectEnv(const Args& args);

// Ends the process for a command whose work is still to come: one line and status 1.
[[noreturn]] void notBuiltYet(const char* command);

}  // namespace qel::cli
