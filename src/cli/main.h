// The program's entry: dispatch on the first argument, the usage text and the version report.
#pragma once

#include <string>
#include <vector>

namespace qel {

inline constexpr const char* kVersion = "2.0.0";

// Runs the program on the process arguments (element 0 is the program path) and returns the
// process status. Commands that end the process themselves never return here.
int Main(const std::vector<std::string>& args);

// Write the usage text to standard error and the version report to standard output.
void printUsage();
void runVersion();

// The usage text, with the version filled in.
std::string UsageText();
// The three lines of the version report.
std::string VersionReport();

}  // namespace qel
