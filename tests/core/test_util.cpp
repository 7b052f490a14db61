#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/caps.h"
#include "core/util.h"

TEST(Mt19937, MatchesStandardGenerator) {
  for (uint32_t seed : {5489u, 0u, 1u, 123456789u, 0xffffffffu}) {
    std::mt19937 reference(seed);
    mt_seed(seed);
    for (int i = 0; i < 2000; i++) ASSERT_EQ(mt_next(), reference()) << "seed " << seed << " output " << i;
  }
  mt_seed(5489);
  EXPECT_EQ(mt_next(), 3499211612u);
}

#include <cstring>
#include <vector>

#include "game/game.h"

TEST(MsgLog, RingAndShownLines) {
  msg_log_clear();
  game_clock = 10.0;
  for (int i = 0; i < 999; i++) msg_print("x");
  EXPECT_EQ(msg_log.next, 999);
  msg_print("line 1000\n");
  EXPECT_EQ(msg_log.next, 0);
  EXPECT_STREQ(msg_log.lines[999], "line 1000\n");
  msg_print("line 1001");
  EXPECT_EQ(msg_log.next, 1);
  EXPECT_STREQ(msg_log.lines[0], "line 1001");
  EXPECT_EQ(msg_log.shown, 5);
  game_clock = 12.5;
  msg_print("later");
  EXPECT_EQ(msg_log.shown, 5);
  EXPECT_DOUBLE_EQ(msg_log.shown_until, 14.5);
  std::string longer(300, 'y');
  msg_print(longer.c_str());
  EXPECT_EQ(strlen(msg_log.lines[2]), 127u);
}

TEST(StringPool, InternsByExactText) {
  const char* a = string_pool_intern("abc");
  EXPECT_EQ(a, string_pool_intern("abc"));
  EXPECT_NE(a, string_pool_intern("ABC"));
  // Past the first growth the pointers stay the same.
  std::vector<const char*> first;
  for (int i = 0; i < 100; i++) first.push_back(string_pool_intern(std::to_string(i).c_str()));
  for (int i = 0; i < 100; i++) EXPECT_EQ(first[i], string_pool_intern(std::to_string(i).c_str()));
  EXPECT_STREQ(a, "abc");
}

// Filling the pool is for a child process alone: the pool lives until exit.
// Each case fills one cap, with texts many times the number any real data
// has; what was pooled before the cap keeps its pointer, a new text gets
// the pooled empty text, and the log says so once.
TEST(StringPool, NewTextsPastTheCapsGetTheEmptyText) {
  struct {
    const char* cap;
    size_t length;  // of each new text
  } cases[] = {{"count", 8}, {"bytes", 1000}};
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (auto& c : cases) {
    auto child = [&] {
      const char* first = string_pool_intern("first");
      const char* empty = string_pool_intern("");
      int pooled = 0;
      const char* last = nullptr;
      std::string text;
      for (int i = 0; i < 2 * CAP_POOLED_STRINGS; i++) {
        text = std::to_string(i);
        text.resize(c.length, 'x');
        const char* p = string_pool_intern(text.c_str());
        if (p == empty) break;
        if (strcmp(p, text.c_str()) != 0) _exit(2);
        last = p;
        pooled++;
      }
      // Up to the cap, less what the pool held before (the start-up's own
      // few texts).
      const int64_t most =
          strcmp(c.cap, "count") == 0 ? CAP_POOLED_STRINGS : CAP_POOLED_BYTES / (int64_t)(c.length + 1);
      if (pooled > most || pooled < most - 16) _exit(3);
      if (string_pool_intern("first") != first || string_pool_intern(last) != last) _exit(4);
      for (const char* more : {"one more", "and more"}) {
        text = more;
        text.resize(c.length, 'y');
        if (string_pool_intern(text.c_str()) != empty) _exit(5);
      }
      FILE* f = fopen(getenv("NORL_LOGFILE"), "rb");
      std::string log;
      char buf[4096];
      size_t n;
      while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) log.append(buf, n);
      if (f) fclose(f);
      const size_t at = log.find("String pool full");
      if (at == std::string::npos || log.find("String pool full", at + 1) != std::string::npos) _exit(6);
      _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.cap;
  }
}

struct keyed {
  int key;
  int tag;
};
static int by_key(const void* a, const void* b) { return ((const keyed*)a)->key - ((const keyed*)b)->key; }

TEST(SortHeap, SortsAscendingAndLeavesTinyArrays) {
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 2u, 3u, 17u, 256u, 1001u}) {
    std::vector<keyed> v(n);
    for (size_t i = 0; i < n; i++) v[i] = {(int)(rng() % 50), (int)i};
    std::vector<keyed> before = v;
    sort_heap(v.data(), n, sizeof(keyed), by_key);
    for (size_t i = 1; i < n; i++) ASSERT_LE(v[i - 1].key, v[i].key) << "n " << n;
    // Same elements, whatever the order of equal keys.
    std::vector<int> tags_before, tags_after;
    for (auto& k : before) tags_before.push_back(k.tag * 100 + k.key);
    for (auto& k : v) tags_after.push_back(k.tag * 100 + k.key);
    std::sort(tags_before.begin(), tags_before.end());
    std::sort(tags_after.begin(), tags_after.end());
    EXPECT_EQ(tags_before, tags_after);
  }
  // A count of 0 never touches the base.
  sort_heap(nullptr, 0, 4, by_key);
}

TEST(MemAlloc, ZeroBytesIsNotOutOfMemory) {
  void* p = mem_alloc(0);
  EXPECT_NE(p, nullptr);
  free(p);
}

TEST(MemAlloc, OutOfMemoryTakesTheFatalPath) {
  EXPECT_EXIT(
      {
        volatile size_t huge = (size_t)-1 / 2;
        mem_alloc(huge);
      },
      ::testing::ExitedWithCode(1), "Error: Out of virtual memory");
}
