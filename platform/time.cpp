// The one millisecond clock of the process, and sleeping on it.
#include "platform/norl.h"

#include <errno.h>
#include <time.h>

static int64_t norl_monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The first reading (made during start-up), which the clock counts from.
static int64_t norl_start_ms() {
  static const int64_t start = norl_monotonic_ms();
  return start;
}

// Counted from the first reading, so the signed 32-bit count does not wrap
// for 24 days of play.
int32_t norl_get_ms() {
  const int64_t start = norl_start_ms();
  return (int32_t)(norl_monotonic_ms() - start);
}

int norl_get_time(int* seconds, int* microseconds) {
  int32_t m = norl_get_ms();
  *seconds = m / 1000;
  *microseconds = (m % 1000) * 1000;
  return 1;
}

// Waits until the millisecond clock reads at least the deadline. The
// system clock is asked to wake us at the first whole millisecond at which
// that holds, so the wait sleeps to the end instead of spinning on the
// processor: the clock reads whole milliseconds, and a wake-up a little
// late still reads the same count as one right on time.
void norl_sleep(int seconds, int microseconds) {
  int s0, u0;
  norl_get_time(&s0, &u0);
  const int64_t deadline_us = ((int64_t)s0 + seconds) * 1000000 + u0 + microseconds;
  const int64_t wake_ms = norl_start_ms() + (deadline_us + 999) / 1000;
  const struct timespec wake = {(time_t)(wake_ms / 1000), (long)(wake_ms % 1000) * 1000000L};
  for (;;) {
    int s, u;
    norl_get_time(&s, &u);
    if ((int64_t)s * 1000000 + u >= deadline_us) return;
    const int r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    if (r != 0 && r != EINTR) return;
  }
}
