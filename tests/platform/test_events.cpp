// The event queue: time order, arrival order for equal times, a full queue.
#include <gtest/gtest.h>

#include "platform/norl_internal.h"

namespace {

struct bare_window {
  norl_window* w = norl_window_alloc("test");
  ~bare_window() { norl_window_free(w); }
};

TEST(EventQueue, FetchUntilTakesOnlyEventsDueByTheInstant) {
  bare_window b;
  const int device_button = 0x12340000 | 3;
  norl_push_event_ms(b.w, NORL_KEY_BASE + 0x1E, 1, 105);  // queued first, later time
  norl_push_event_ms(b.w, device_button, 1, 100);
  int code = 0, pressed = 0;
  ASSERT_EQ(1, norl_next_event_until(b.w, &code, &pressed, 0, 102000));
  EXPECT_EQ(device_button, code);
  EXPECT_EQ(1, pressed);
  EXPECT_EQ(0, norl_next_event_until(b.w, &code, &pressed, 0, 102000));
  ASSERT_EQ(1, norl_next_event_until(b.w, &code, &pressed, 0, 105000));
  EXPECT_EQ(NORL_KEY_BASE + 0x1E, code);
  EXPECT_EQ(0, norl_next_event(b.w, &code, &pressed));
}

TEST(EventQueue, EqualTimesKeepArrivalOrderAndReleasesComeBackAsReleases) {
  bare_window b;
  norl_push_event_ms(b.w, 'a', 1, 2500);
  norl_push_event_ms(b.w, NORL_MOUSE_LEFT, 1, 2000);
  norl_push_event_ms(b.w, NORL_MOUSE_LEFT, 0, 2000);
  norl_push_event_ms(b.w, 'b', 1, 2000);
  norl_push_event_ms(b.w, 'c', 1, 1999);
  const int want_code[5] = {'c', NORL_MOUSE_LEFT, NORL_MOUSE_LEFT, 'b', 'a'};
  const int want_pressed[5] = {1, 1, 0, 1, 1};
  for (int i = 0; i < 5; i++) {
    int code = 0, pressed = -1;
    ASSERT_EQ(1, norl_next_event(b.w, &code, &pressed)) << i;
    EXPECT_EQ(want_code[i], code) << i;
    EXPECT_EQ(want_pressed[i], pressed) << i;
  }
}

TEST(EventQueue, TimesCompareAcrossWholeSeconds) {
  bare_window b;
  norl_push_event_at(b.w, 'x', 1, 3, 999999);
  norl_push_event_at(b.w, 'y', 1, 3, 0);
  int code, pressed;
  EXPECT_EQ(0, norl_next_event_until(b.w, &code, &pressed, 2, 999999));
  ASSERT_EQ(1, norl_next_event_until(b.w, &code, &pressed, 3, 500000));
  EXPECT_EQ('y', code);
  EXPECT_EQ(0, norl_next_event_until(b.w, &code, &pressed, 3, 999998));
  ASSERT_EQ(1, norl_next_event_until(b.w, &code, &pressed, 4, 0));
  EXPECT_EQ('x', code);
}

TEST(EventQueue, FullQueueDropsNewEventsAndWrapsAround) {
  bare_window b;
  int code, pressed;
  // Move the head off slot 0 so the ring wraps.
  for (int i = 0; i < 10; i++) norl_push_event_ms(b.w, 1, 1, 0);
  for (int i = 0; i < 10; i++) ASSERT_EQ(1, norl_next_event(b.w, &code, &pressed));
  for (int i = 0; i < 300; i++) norl_push_event_ms(b.w, NORL_KEY_BASE + (i % 256), 1, i);
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(1, norl_next_event(b.w, &code, &pressed)) << i;
    EXPECT_EQ(NORL_KEY_BASE + i, code);
  }
  EXPECT_EQ(0, norl_next_event(b.w, &code, &pressed));
}

TEST(EventQueue, NoWindowGivesNothing) {
  int code = 7, pressed = 7;
  EXPECT_EQ(0, norl_next_event(nullptr, &code, &pressed));
  EXPECT_EQ(7, code);
}

}  // namespace
