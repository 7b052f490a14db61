#include <gtest/gtest.h>

#include <random>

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
