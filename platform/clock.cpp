/*
 * Reads the wall clock once, so that the milliseconds belong to the same instant as the local
 * calendar fields.
 */
#include "platform/clock.h"

#include <ctime>

namespace platform {

LocalTime local_time_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    // tm counts years from 1900 and months from 0.
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,           t.tm_hour,
            t.tm_min,         t.tm_sec,     ts.tv_nsec / 1000000};
}

}  // namespace platform
