// The one millisecond clock of the process, and sleeping on it.
#include "platform/norl.h"

#include <sched.h>
#include <time.h>

static int64_t norl_monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Counted from the first reading (made during start-up), so the signed
// 32-bit count does not wrap for 24 days of play.
int32_t norl_get_ms() {
  static const int64_t start = norl_monotonic_ms();
  return (int32_t)(norl_monotonic_ms() - start);
}

int norl_get_time(int* seconds, int* microseconds) {
  int32_t m = norl_get_ms();
  *seconds = m / 1000;
  *microseconds = (m % 1000) * 1000;
  return 1;
}

static void norl_sleep_ms(int ms) {
  if (ms <= 0) {
    sched_yield();
    return;
  }
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

void norl_sleep(int seconds, int microseconds) {
  int s0, u0;
  norl_get_time(&s0, &u0);
  int m = seconds * 1000 + microseconds / 1000;
  norl_sleep_ms(m >= 2 ? m - 1 : m);
  int ds = s0 + seconds;
  int du = u0 + microseconds;
  ds += du / 1000000;
  du %= 1000000;
  for (;;) {
    int s, u;
    norl_get_time(&s, &u);
    if (s > ds || (s == ds && u >= du)) return;
    sched_yield();
  }
}
