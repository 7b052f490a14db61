// Sleeping on the millisecond clock: it waits at least as long as asked by
// that clock.
#include <gtest/gtest.h>
#include <time.h>

#include "platform/norl.h"

namespace {

int64_t clock_us() {
  int s, u;
  norl_get_time(&s, &u);
  return (int64_t)s * 1000000 + u;
}

TEST(Sleep, WaitsAtLeastTheTimeByTheMillisecondClock) {
  const struct {
    int seconds, microseconds;
  } cases[] = {{0, 500}, {0, 1000}, {0, 2500}, {0, 7812}, {1, 0}};
  for (const auto& c : cases) {
    const int64_t before = clock_us();
    norl_sleep(c.seconds, c.microseconds);
    EXPECT_GE(clock_us() - before, (int64_t)c.seconds * 1000000 + c.microseconds) << c.microseconds;
  }
}

TEST(Sleep, NothingToWaitForReturnsAtOnce) {
  const int64_t before = clock_us();
  norl_sleep(0, 0);
  norl_sleep(0, -5000);
  EXPECT_LE(clock_us() - before, 1000);
}

}  // namespace
