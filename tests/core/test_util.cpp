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
