// Durations as text: hours, minutes and seconds with unit letters ("2h0m0s", "1m30s", "1.5s"), and
// below one second the largest of ms, µs and ns that keeps the first digit non-zero ("500ms").
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qel {

std::string FormatDuration(std::chrono::nanoseconds d);

// One or more decimal numbers, each with an optional fraction and a unit out of ns, us (µs), ms,
// s, m, h, with an optional leading sign: "1m30s", "2.5s", "-1.5h". A lone "0" needs no unit.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

}  // namespace qel
