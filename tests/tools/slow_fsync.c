// Preloaded into the real program (LD_PRELOAD) to make every fsync take longer, as on a
// slow or busy disk: QUILLMERE_TEST_FSYNC_DELAY_MS milliseconds before the real call.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

static void delay(void) {
    const char* ms = getenv("QUILLMERE_TEST_FSYNC_DELAY_MS");
    long n = ms ? atol(ms) : 0;
    if (n <= 0) return;
    struct timespec t = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    delay();
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    delay();
    return real(fd);
}
