/*
 * Answers questions about the environment, clock, random source and CPUs through Linux and C
 * library calls, and starts other programs. The functions keep no state of their own; the folder
 * lookups go through getEnv, so they follow the environment at the moment of the call.
 */
#include "platform/system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace quillmere::sys {

std::string getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string userConfigDir() {
    std::string xdg = getEnv("XDG_CONFIG_HOME");
    // Relative values are invalid by the base-directory rules and are ignored.
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    std::string home = getEnv("HOME");
    if (home.empty()) return "";
    return home + "/.config";
}

std::string userHomeDir() { return getEnv("HOME"); }

localTime localNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// bound must be above 0, since it divides. For 10 the limit is 4294967290, so the six highest
// draws are thrown away.
result<uint32_t> randomBelow(uint32_t bound) {
    // Rejection keeps every value equally likely.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        uint32_t v;
        ssize_t n = getrandom(&v, sizeof v, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n != ssize_t(sizeof v)) {
            // Saved first, because building the message may change errno.
            const int code = errno;
            return {.err = error::fromErrno(std::string("random: ") + std::strerror(code), code)};
        }
        if (v < limit) return {v % bound};
    }
}

error startDetached(const std::string& program, const std::vector<std::string>& args) {
    // The pointers borrow from program and args, which outlive the call; the list must end in a
    // null.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // The error code is the return value, not errno.
    int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc != 0) return error::fromErrno("start " + program + ": " + std::strerror(rc), rc);
    // Reaped on the side so that no zombie stays behind; nobody waits for the result.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return {};
}

unsigned allowedCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

void releaseFreeMemory() { malloc_trim(0); }

} // namespace quillmere::sys
