#pragma once
// The percentage a transfer has reached, as the gauge shows it.
#include <cstdint>

// The gauge's full scale: a whole transfer is 100 percent.
inline constexpr std::int64_t ProgressMax = 100;

// position / size * 100 computed as an 80-bit extended value would be (64-bit significand,
// three roundings to nearest, ties to even), on every platform. 0 unless both are positive.
// Not clamped: (300, 200) gives 150, and the gauge clamps what it shows.
[[nodiscard]] std::int64_t GaugeValue(std::int64_t position, std::int64_t size);

// The first position after `position` at which GaugeValue(·, size) differs from its value at
// `position`; size + 1 when none up to the size does. For a reporter that skips the reports
// that cannot move the gauge: the value is the same for every position in between, as it
// never falls as the position grows. Both must be positive, and position below size + 1.
[[nodiscard]] std::int64_t NextGaugeChange(std::int64_t position, std::int64_t size);
