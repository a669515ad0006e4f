#pragma once
// The few facts and services of the operating system that the core needs.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace quillmere::sys {

// The variable's value; the empty text when it is not set.
std::string getEnv(const char* name);
// The user's configuration folder (empty when not known): $XDG_CONFIG_HOME or ~/.config
// on Linux, %AppData% on Windows.
std::string userConfigDir();
// The user's home folder (empty when not known): $HOME, or %USERPROFILE% on Windows.
std::string userHomeDir();

struct localTime {
    int year, month, day, hour, minute, second;
};
localTime localNow();

// Milliseconds since 1970-01-01 UTC by the system's clock, which the user may set.
inline int64_t unixMillisNow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A uniformly drawn integer in [0, bound) from the system's cryptographic source.
result<uint32_t> randomBelow(uint32_t bound);

// Starts a program (found on the search path) with these arguments, hidden, without
// waiting for it.
error startDetached(const std::string& program, const std::vector<std::string>& args);

// How many CPUs this process may run on (its affinity, a container's CPU set), which can
// be fewer than the machine has; at least 1.
unsigned allowedCpuCount();

// Hands memory that the allocator holds free back to the system, after a burst of load.
void releaseFreeMemory();

} // namespace quillmere::sys
