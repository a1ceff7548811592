#pragma once
// Waiting for one descriptor with poll, as every blocking wait of the socket layer does: a
// signal that cuts a wait short never shortens or lengthens it, and a wait that must be
// stoppable goes in slices between which its caller asks. Any thread.
#include <poll.h>

#include <chrono>
#include <optional>

// How long one slice of a stoppable wait is at most.
inline constexpr std::chrono::milliseconds PollSlice{20};

// poll for `time` (nullopt: without limit), waiting again for what is left of it when a
// signal cuts it short; what poll returned: 1 ready, 0 the time ran out, -1 it failed.
[[nodiscard]] int PollFor(pollfd& waiting, std::optional<std::chrono::milliseconds> time);

// The time for one wait until the deadline (nullopt: there is none); in slices of PollSlice
// at most when a stop function is to be asked between them.
[[nodiscard]] std::optional<std::chrono::milliseconds> PollTime(
    std::optional<std::chrono::steady_clock::time_point> deadline, bool inSlices);
