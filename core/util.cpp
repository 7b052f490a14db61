// Fatal allocation, the console message log, the string pool, heap sort,
// MT19937 and the growable array.
#include "core/util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "core/caps.h"
#include "core/shared_state.h"
#include "platform/norl.h"

// Keeps the process-wide helpers and the file-level state behind them. Every allocation made
// through mem_alloc or mem_realloc either succeeds or ends the process in mem_fatal, so the pool
// and the growable arrays use their blocks unchecked. A formatted message runs from msg_printf
// through msg_print to msg_log_add, which stores it in the ring. The ring, the pool and the
// generator take no lock, so jobs handed to util_run_parallel must not use them without one of
// their own.
msg_log_record msg_log;

void mem_fatal() {
  if (audio_device) {
    norl_close_audio(audio_device);
    audio_device = nullptr;
  }
  if (gl_window) {
    norl_close_gl_window(gl_window);
    gl_window = nullptr;
  }
  norl_message_box("Error", "Out of virtual memory");
  exit(1);
}

void* mem_alloc(size_t size) {
  // malloc(0) may return none; that is not running out of memory.
  void* block = malloc(size ? size : 1);
  if (!block) mem_fatal();
  return block;
}

void* mem_realloc(void* block, size_t size) {
  // Size 0 becomes 1 because realloc may free the block and return null for 0, which would read as
  // out of memory.
  void* grown = realloc(block, size ? size : 1);
  if (!grown) mem_fatal();
  return grown;
}

char* mem_strdup(const char* text) {
  size_t n = strlen(text) + 1;
  char* copy = (char*)mem_alloc(n);
  memcpy(copy, text, n);
  return copy;
}

void msg_log_add(const char* text) {
  char* line = msg_log.lines[msg_log.next];
  msg_log.next = msg_log.next == MSG_LOG_LINES - 1 ? 0 : msg_log.next + 1;
  // strncat appends to what the slot holds, so the oldest message is emptied first. At most 127
  // bytes and a terminator then fill the 128-byte line.
  line[0] = 0;
  strncat(line, text, MSG_LINE_CHARS - 1);
  if (msg_log.shown < 5) msg_log.shown++;
  msg_log.shown_until = game_clock + 2.0;
}

void msg_log_clear() { memset(&msg_log, 0, sizeof msg_log); }

void msg_print(const char* text) {
  size_t n = strlen(text);
  // The text is passed as an argument, so a percent sign in it is not read as a format. Testing n
  // first keeps an empty text from reading the byte before it.
  norl_log(n && text[n - 1] == '\n' ? "%s" : "%s\n", text);
  msg_log_add(text);
}

void msg_printf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  msg_print(text);
}

// The pool is an open-addressed hash table of the pooled copies: a text is
// found in constant time whatever the pool holds. Past its caps (count
// and bytes) nothing new is pooled: a new text gets the pooled empty text,
// which every caller takes as "no name", and the log says so once.
struct string_pool_record {
  const char** slots;  // power-of-two count, none = empty; at most half full
  uint32_t slot_count;
  int64_t count;
  int64_t bytes;  // of the copies, terminators included
  const char* empty;
  int full_logged;
};
static string_pool_record string_pool;

static uint32_t string_pool_hash(const char* text) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) h = (h ^ *p) * 16777619u;
  return h;
}

// The slot holding text, or the empty slot where it belongs.
static const char** string_pool_slot(const char* text) {
  const uint32_t mask = string_pool.slot_count - 1;
  // The probe has no bound of its own: it ends because the table is at most half full, so an empty
  // slot exists. The slots must already be allocated.
  for (uint32_t i = string_pool_hash(text) & mask;; i = (i + 1) & mask) {
    const char** slot = &string_pool.slots[i];
    if (!*slot || strcmp(*slot, text) == 0) return slot;
  }
}

static void string_pool_grow() {
  const char** old = string_pool.slots;
  const uint32_t old_count = string_pool.slot_count;
  string_pool.slot_count = old_count ? old_count * 2 : 32;
  string_pool.slots = (const char**)mem_alloc(sizeof(char*) * string_pool.slot_count);
  memset(string_pool.slots, 0, sizeof(char*) * string_pool.slot_count);
  // Only the pointers move to new slots, found with the new mask. The copies stay where they are,
  // so names handed out earlier remain valid.
  for (uint32_t i = 0; i < old_count; i++)
    if (old[i]) *string_pool_slot(old[i]) = old[i];
  free(old);
}

static const char* string_pool_add(const char* text, size_t bytes) {
  // Growing comes before the slot is looked up, since it replaces the array the slot points into.
  // With 32 slots the 17th text gives 34 > 32 and doubles them to 64.
  if ((int64_t)(string_pool.count + 1) * 2 > (int64_t)string_pool.slot_count) string_pool_grow();
  const char** slot = string_pool_slot(text);
  if (*slot) return *slot;
  char* copy = mem_strdup(text);
  *slot = copy;
  string_pool.count++;
  string_pool.bytes += (int64_t)bytes;
  return copy;
}

const char* string_pool_intern(const char* text) {
  if (!string_pool.slots) {
    string_pool_grow();
    string_pool.empty = string_pool_add("", 1);
  }
  // The lookup precedes the caps, so a text already pooled is still found when the pool is full.
  const char** slot = string_pool_slot(text);
  if (*slot) return *slot;
  const size_t bytes = strlen(text) + 1;
  if (string_pool.count >= CAP_POOLED_STRINGS || string_pool.bytes + (int64_t)bytes > CAP_POOLED_BYTES) {
    if (!string_pool.full_logged)
      norl_log("String pool full (%lld texts, %lld bytes): new names are taken as empty\n",
               (long long)string_pool.count, (long long)string_pool.bytes);
    string_pool.full_logged = 1;
    return string_pool.empty;
  }
  return string_pool_add(text, bytes);
}

static void sort_swap(unsigned char* a, unsigned char* b, size_t size) {
  for (size_t i = 0; i < size; i++) {
    unsigned char t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

static void sort_sift(unsigned char* base, size_t p, size_t n, size_t size, sort_compare compare) {
  size_t c = 2 * p + 1;
  while (c < n) {
    // Picks the larger child; the bound check covers a last parent with a single child.
    if (c + 1 < n && compare(base + (c + 1) * size, base + c * size) > 0) c++;
    if (compare(base + c * size, base + p * size) <= 0) return;
    sort_swap(base + c * size, base + p * size, size);
    p = c;
    c = 2 * p + 1;
  }
}

// Builds a heap with the largest element at the root, then repeatedly swaps the root behind the
// shrinking heap. Equal elements may change order, so a compare that needs a fixed order must
// break ties itself.
void sort_heap(void* base, size_t count, size_t element_size, sort_compare compare) {
  if (count < 2) return;
  unsigned char* b = (unsigned char*)base;
  for (size_t p = count / 2; p-- > 0;) sort_sift(b, p, count, element_size, compare);
  for (size_t n = count - 1; n > 0; n--) {
    sort_swap(b, b + n * element_size, element_size);
    sort_sift(b, 0, n, element_size, compare);
  }
}

static uint32_t mt_words[624];
static int mt_index = 625;  // unseeded: seeded with 5489 on first use, as the reference does

void mt_seed(uint32_t seed) {
  mt_words[0] = seed;
  for (uint32_t i = 1; i < 624; i++) mt_words[i] = 1812433253u * (mt_words[i - 1] ^ (mt_words[i - 1] >> 30)) + i;
  mt_index = 624;
}

uint32_t mt_next() {
  if (mt_index > 624) mt_seed(5489u);
  if (mt_index == 624) mt_index = 0;
  int i = mt_index;
  uint32_t y = (mt_words[i] & 0x80000000u) | (mt_words[(i + 1) % 624] & 0x7fffffffu);
  // Each call renews one word, giving the same sequence as renewing all 624 at once. At i = 300
  // the index wraps to 697 - 624 = 73, a word already renewed this round.
  uint32_t w = mt_words[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
  mt_words[i] = w;
  mt_index++;
  // The shifts from here on alter only the returned value; the state keeps the word as stored
  // above.
  w ^= w >> 11;
  w ^= (w << 7) & 0x9d2c5680u;
  w ^= (w << 15) & 0xefc60000u;
  w ^= w >> 18;
  return w;
}

void array_init(growable_array* a, int element_size) {
  a->capacity = 16;
  a->count = 0;
  a->element_size = element_size;
  a->data = mem_alloc((size_t)a->capacity * element_size);
}

void* array_append(growable_array* a, const void* element) {
  // An array that was freed starts again here, as array_free keeps element_size.
  if (!a->data) array_init(a, a->element_size);
  if (a->count == a->capacity) {
    // Growing may move the data, so slots returned earlier become invalid, and element must not
    // point into the array itself.
    a->data = mem_realloc(a->data, (size_t)a->capacity * 2 * a->element_size);
    a->capacity *= 2;
  }
  unsigned char* slot = (unsigned char*)a->data + (size_t)a->count * a->element_size;
  if (element)
    memcpy(slot, element, a->element_size);
  else
    memset(slot, 0, a->element_size);
  a->count++;
  return slot;
}

void array_free(growable_array* a) {
  free(a->data);
  a->data = nullptr;
  a->count = a->capacity = 0;
}

void util_run_parallel(int count, void (*job)(void* user, int index), void* user) {
  if (count <= 0) return;
  // Each thread takes the next index not yet taken.
  std::atomic<int> next(0);
  auto run = [&]() {
    // fetch_add hands each index to exactly one thread; a thread stops at its first index past the
    // end.
    for (int i; (i = next.fetch_add(1)) < count;) job(user, i);
  };
  // hardware_concurrency may return 0, which counts as 1. A count of 3 on 16 cores gives 3
  // threads: the caller and two helpers.
  const unsigned threads = std::min<unsigned>((unsigned)count, std::max(1u, std::min(8u, std::thread::hardware_concurrency())));
  std::vector<std::thread> helpers;
  for (unsigned k = 1; k < threads; k++) helpers.emplace_back(run);
  run();
  // The helpers use next and the parameters by reference, so they must finish before this frame
  // goes away.
  for (std::thread& t : helpers) t.join();
}
