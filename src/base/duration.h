// Durations as text: hours, minutes and seconds with unit letters ("2h0m0s", "1m30s", "1.5s"), and
// below one second the largest of ms, µs and ns that keeps the first digit non-zero ("500ms").
#pragma once

#include <chrono>
#include <string>

namespace qel {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace qel
