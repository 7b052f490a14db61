// Shared utilities: fatal allocation, the console message log, the string
// pool, heap sort and the game's MT19937 generator.
#pragma once
#include <cstddef>
#include <cstdint>

enum { MSG_LOG_LINES = 1000, MSG_LINE_CHARS = 128 };

struct msg_log_record {
  char lines[MSG_LOG_LINES][MSG_LINE_CHARS];
  int32_t next;        // line the next message takes
  int32_t shown;       // newest lines the HUD shows, 0..5
  double shown_until;  // game_clock instant until which they stay
};
extern msg_log_record msg_log;

// Never returns none: out of memory takes the fatal path.
void* mem_alloc(size_t size);
// Same as mem_alloc for growing a block (realloc semantics).
void* mem_realloc(void* block, size_t size);
// The fatal path: audio and window closed, "Out of virtual memory", exit 1.
[[noreturn]] void mem_fatal();

void msg_print(const char* text);
// printf-style message through the same log and ring.
void msg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Steps 2..5 of msg_print for a text already logged.
void msg_log_add(const char* text);
void msg_log_clear();

// The pooled copy of a text (equal texts, equal pointers), valid until
// exit. Past the pool's caps a new text gets the pooled empty text.
const char* string_pool_intern(const char* text);

typedef int (*sort_compare)(const void* a, const void* b);
void sort_heap(void* base, size_t count, size_t element_size, sort_compare compare);

void mt_seed(uint32_t seed);
uint32_t mt_next();

// A heap copy of a text through mem_alloc.
char* mem_strdup(const char* text);

// Growable array: room for 16 at first, doubling when full.
struct growable_array {
  void* data;
  int32_t capacity;
  int32_t count;
  int32_t element_size;
};
void array_init(growable_array* a, int element_size);
// Appends a copy of the element (zero-filled when none); the new slot.
void* array_append(growable_array* a, const void* element);
void array_free(growable_array* a);

// Runs job(user, 0 .. count - 1) on up to 8 threads, the calling one among
// them, and returns when every index has run once. A job must not depend
// on which thread runs it, nor write shared state without a lock.
void util_run_parallel(int count, void (*job)(void* user, int index), void* user);
