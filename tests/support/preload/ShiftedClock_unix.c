// Preloaded into a program under test, moves its wall clock by SHIFTED_CLOCK_SECONDS (signed)
// seconds, as on a computer whose clock is wrong. Only the wall clock moves: the monotonic
// clock that times transfers out keeps running as it does.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

typedef int (*ClockGetTime)(clockid_t, struct timespec*);

static ClockGetTime realClockGetTime;
static long long shiftSeconds;

__attribute__((constructor)) static void readShift(void) {
    realClockGetTime = (ClockGetTime)dlsym(RTLD_NEXT, "clock_gettime");
    const char* value = getenv("SHIFTED_CLOCK_SECONDS");
    shiftSeconds = value == NULL ? 0 : strtoll(value, NULL, 10);
}

int clock_gettime(clockid_t clock, struct timespec* time) {
    if (realClockGetTime == NULL) {
        readShift();
    }
    const int result = realClockGetTime(clock, time);
    if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
        time->tv_sec += shiftSeconds;
    }
    return result;
}

int gettimeofday(struct timeval* restrict value, void* restrict zone) {
    (void)zone;
    struct timespec now;
    const int result = clock_gettime(CLOCK_REALTIME, &now);
    if (result == 0) {
        value->tv_sec = now.tv_sec;
        value->tv_usec = now.tv_nsec / 1000;
    }
    return result;
}

time_t time(time_t* out) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (out != NULL) {
        *out = now.tv_sec;
    }
    return now.tv_sec;
}
