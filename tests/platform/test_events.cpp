// The event queue: time order, arrival order for equal times, a full queue.
#include <gtest/gtest.h>

#include "platform/norl_internal.h"

namespace {

// The destructor frees the window even when a failed ASSERT leaves the test early. It must not be
// copied, since both copies would free the same window.
struct bare_window {
  norl_window* w = norl_window_alloc("test");
  ~bare_window() { norl_window_free(w); }
};

TEST(EventQueue, FetchUntilTakesOnlyEventsDueByTheInstant) {
  bare_window b;
  // The code carries high bits above the button number, and all of them have to come back
  // unchanged.
  const int device_button = 0x12340000 | 3;
  norl_push_event_ms(b.w, NORL_KEY_BASE + 0x1E, 1, 105);  // queued first, later time
  norl_push_event_ms(b.w, device_button, 1, 100);
  int code = 0, pressed = 0;
  // The limit is given in seconds and microseconds, so 0 and 102000 mean 102 ms. The event at 100
  // ms is due, and the one at 105 ms has to wait although it was queued first.
  ASSERT_EQ(1, norl_next_event_until(b.w, &code, &pressed, 0, 102000));
  EXPECT_EQ(device_button, code);
  EXPECT_EQ(1, pressed);
  EXPECT_EQ(0, norl_next_event_until(b.w, &code, &pressed, 0, 102000));
  // An event is due at exactly its own time, not only after it.
  ASSERT_EQ(1, norl_next_event_until(b.w, &code, &pressed, 0, 105000));
  EXPECT_EQ(NORL_KEY_BASE + 0x1E, code);
  EXPECT_EQ(0, norl_next_event(b.w, &code, &pressed));
}

// The pushes arrive out of order, with the latest time first and the earliest last. The three
// events at 2000 must keep the order in which they came, or the mouse release would come before
// its press.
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
    // Starting from -1 shows a result that was never written, which a 0 would hide among the
    // releases.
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
  // One microsecond before 'y' is due. Its own microseconds are 0, so the seconds must be compared
  // first.
  EXPECT_EQ(0, norl_next_event_until(b.w, &code, &pressed, 2, 999999));
  ASSERT_EQ(1, norl_next_event_until(b.w, &code, &pressed, 3, 500000));
  EXPECT_EQ('y', code);
  EXPECT_EQ(0, norl_next_event_until(b.w, &code, &pressed, 3, 999998));
  // The opposite case: the limit's 0 microseconds are less than the 999999 of 'x', yet the later
  // second makes it due.
  ASSERT_EQ(1, norl_next_event_until(b.w, &code, &pressed, 4, 0));
  EXPECT_EQ('x', code);
}

TEST(EventQueue, FullQueueDropsNewEventsAndWrapsAround) {
  bare_window b;
  int code, pressed;
  // Move the head off slot 0 so the ring wraps.
  for (int i = 0; i < 10; i++) norl_push_event_ms(b.w, 1, 1, 0);
  for (int i = 0; i < 10; i++) ASSERT_EQ(1, norl_next_event(b.w, &code, &pressed));
  // The queue holds 256 events, so the last 44 of these are dropped. Were the oldest overwritten
  // instead, the first code to come out would be the base plus 44.
  for (int i = 0; i < 300; i++) norl_push_event_ms(b.w, NORL_KEY_BASE + (i % 256), 1, i);
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(1, norl_next_event(b.w, &code, &pressed)) << i;
    EXPECT_EQ(NORL_KEY_BASE + i, code);
  }
  EXPECT_EQ(0, norl_next_event(b.w, &code, &pressed));
}

// A key's press and release from SDL, each stamped with SDL's time moved
// by an offset read for that event: the offset may jitter by a
// millisecond, or by more when the thread is preempted between its two
// clock reads, and the release must still come after the press.
TEST(EventQueue, SdlEventsKeepTheirOrderWhenTheClockOffsetJitters) {
  struct stamp {
    uint32_t timestamp;
    int32_t offset, now;
  };
  struct order_case {
    const char* why;
    stamp press, release;
    int32_t press_ms, release_ms;
  } cases[] = {
      {"steady offset", {1000, 500, 1600}, {1004, 500, 1600}, 1500, 1504},
      {"offset one less for the release", {1000, 500, 1600}, {1000, 499, 1600}, 1500, 1500},
      {"preempted between the reads", {1000, 500, 1600}, {1002, 470, 1600}, 1500, 1500},
      {"press stamped in the future", {1000, 700, 1650}, {1000, 640, 1655}, 1650, 1650},
  };
  for (const order_case& c : cases) {
    SCOPED_TRACE(c.why);
    // A fresh window for each case, so the times of one cannot hold back the next.
    bare_window b;
    const int key = NORL_KEY_BASE + 0x14B;
    // The time is the stamp plus the offset, but no later than now and no earlier than the event
    // before it. In the third case the release would be 1002 + 470 = 1472 and is raised to the
    // press at 1500. In the fourth the press would be 1700 and is cut to 1650, and the release,
    // 1640, is raised to match.
    const int32_t press = norl_native_event_ms(b.w, c.press.timestamp, c.press.offset, c.press.now);
    norl_push_event_ms(b.w, key, 1, press);
    const int32_t release = norl_native_event_ms(b.w, c.release.timestamp, c.release.offset, c.release.now);
    norl_push_event_ms(b.w, key, 0, release);
    EXPECT_EQ(c.press_ms, press);
    EXPECT_EQ(c.release_ms, release);
    int code = 0, pressed = -1;
    // With equal times the order of arrival decides, so the press still comes out first.
    ASSERT_EQ(1, norl_next_event(b.w, &code, &pressed));
    EXPECT_EQ(key, code);
    EXPECT_EQ(1, pressed);
    ASSERT_EQ(1, norl_next_event(b.w, &code, &pressed));
    EXPECT_EQ(0, pressed);
  }
}

// A null window counts as an empty queue, and the caller's code is left as it was.
TEST(EventQueue, NoWindowGivesNothing) {
  int code = 7, pressed = 7;
  EXPECT_EQ(0, norl_next_event(nullptr, &code, &pressed));
  EXPECT_EQ(7, code);
}

}  // namespace
