// The time-ordered event queue of a window.
#include <cstring>
#include <new>

#include "core/util.h"
#include "platform/norl_internal.h"

// Keeps a window's events in a ring sorted by time stamp, under the window's event mutex. A push
// adds at the tail and moves the event forward past later ones. A fetch pumps messages and takes
// the head if it is due; if not, it polls the devices and tries once more. Push and take lock for
// themselves, so a caller must not hold the mutex.
norl_window* norl_window_alloc(const char* title) {
  void* block = mem_alloc(sizeof(norl_window));
  memset(block, 0, sizeof(norl_window));
  norl_window* window = new (block) norl_window();
  window->title = mem_strdup(title ? title : "");
  return window;
}

void norl_window_free(norl_window* window) {
  if (!window) return;
  free(window->title);
  window->~norl_window();
  free(window);
}

// t1 is not later than t2.
static bool norl_time_not_later(int32_t s1, int32_t us1, int32_t s2, int32_t us2) {
  // Borrows a second when the microseconds of t2 are smaller: 5 s 900000 us against 6 s 100000 us
  // gives 1 - 1 = 0, so t1 is not later. Both microsecond values must lie in 0..999999.
  int32_t d = s2 - s1;
  if (us2 < us1) d--;
  return d >= 0;
}

void norl_push_event_at(norl_window* window, int code, int pressed, int seconds, int microseconds) {
  if (!window) return;
  std::lock_guard<std::mutex> lock(window->event_mutex);
  norl_event_ring& r = window->ring;
  // A full ring drops the new event and keeps the queued ones.
  if (r.count >= NORL_EVENT_RING_SIZE) return;
  int slot = (r.head + r.count) % NORL_EVENT_RING_SIZE;
  r.codes[slot] = (uint32_t)code | (pressed ? 0u : NORL_RELEASED);
  r.seconds[slot] = seconds;
  r.microseconds[slot] = microseconds;
  r.count++;
  // Keep time order; an equal time stays behind its predecessor.
  for (int i = r.count - 1; i > 0; i--) {
    int here = (r.head + i) % NORL_EVENT_RING_SIZE;
    int before = (r.head + i - 1) % NORL_EVENT_RING_SIZE;
    if (norl_time_not_later(r.seconds[before], r.microseconds[before], r.seconds[here], r.microseconds[here])) break;
    std::swap(r.codes[here], r.codes[before]);
    std::swap(r.seconds[here], r.seconds[before]);
    std::swap(r.microseconds[here], r.microseconds[before]);
  }
}

void norl_push_event_ms(norl_window* window, int code, int pressed, int32_t ms) {
  // 12345 ms becomes 12 s and 345000 us.
  norl_push_event_at(window, code, pressed, ms / 1000, (ms % 1000) * 1000);
}

void norl_push_event(norl_window* window, int code, int pressed) {
  norl_push_event_ms(window, code, pressed, norl_get_ms());
}

static int norl_take_event(norl_window* window, int* code, int* pressed, bool timed, int seconds, int microseconds) {
  std::lock_guard<std::mutex> lock(window->event_mutex);
  norl_event_ring& r = window->ring;
  if (r.count == 0) return 0;
  // The head is the earliest event, so if it is past the limit the rest are too. One exactly at
  // the limit is taken.
  if (timed && !norl_time_not_later(r.seconds[r.head], r.microseconds[r.head], seconds, microseconds)) return 0;
  uint32_t c = r.codes[r.head];
  *code = (int)(c & ~NORL_RELEASED);
  *pressed = (c & NORL_RELEASED) ? 0 : 1;
  r.head = (r.head + 1) % NORL_EVENT_RING_SIZE;
  r.count--;
  return 1;
}

static int norl_fetch(norl_window* window, int* code, int* pressed, bool timed, int seconds, int microseconds) {
  if (!window) return 0;
  norl_pump_messages(window);
  if (norl_take_event(window, code, pressed, timed, seconds, microseconds)) return 1;
  // Joystick changes found here are stamped with the current time, so with a limit in the past
  // they stay queued for a later call.
  norl_poll_devices(window);
  return norl_take_event(window, code, pressed, timed, seconds, microseconds);
}

int norl_next_event_until(norl_window* window, int* code, int* pressed, int seconds, int microseconds) {
  return norl_fetch(window, code, pressed, true, seconds, microseconds);
}

int norl_next_event(norl_window* window, int* code, int* pressed) {
  return norl_fetch(window, code, pressed, false, 0, 0);
}
