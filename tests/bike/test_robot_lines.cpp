// Riding lines: the score, the eviction choice, the personalities, the join
// test, the line costs and the chain search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bike/bike.h"
#include "bike/riding_line.h"
#include "robot_lines_fixture.h"

using namespace robot_test;

TEST(RobotLines, ScoreTable) {
  struct {
    int runs, crashes, total_following, recorded_following, want;
  } cases[] = {
      {4, 1, 4000, 0, 1000 + 640 * 1 / 5},  // 1128
      {0, 0, 0, 801, 1001},
      {0, 1, 0, 801, 1641},
      {0, 0, 0, 1000000, 1250000},          // a never-used slot
      {2, 0, 3001, 0, 1500},
      {1, 3, 100, 0, 100 + 640 * 3 / 4},
  };
  for (const auto& c : cases) {
    riding_line l;
    riding_line_clear(&l);
    l.times_driven = c.runs;
    l.crashes = c.crashes;
    l.total_following_ticks = c.total_following;
    l.recorded_following_ticks = c.recorded_following;
    EXPECT_EQ(riding_line_score(&l), c.want) << c.runs << " " << c.crashes;
  }
}

TEST(RobotLines, EvictionPrefersUncleanLinesUntilEnoughAreClean) {
  table(1, 1);
  // 22 clean lines (driven more often than crashed) and 23 unclean ones;
  // each starts somewhere else, so all are distinct.
  for (int k = 0; k < RIDING_LINE_SLOTS; k++) {
    riding_line& l = slot(0, k);
    straight(l, 0, 10.0f * (float)k, 3);
    if (k < 22)
      driven(l, 4, 100, 0), l.total_following_ticks = 100000 + 100 * k;  // slow but clean
    else
      driven(l, 1, 100, 1), l.total_following_ticks = 1000 + k;
  }
  // The slowest unclean one goes: the clean ones are kept however slow.
  EXPECT_EQ(robot_line_to_evict(0), 44);

  // With 45 clean lines any may go: the slowest.
  for (int k = 22; k < RIDING_LINE_SLOTS; k++) slot(0, k).crashes = 0;
  EXPECT_EQ(robot_line_to_evict(0), 21);
  robot_lines_free();
}

TEST(RobotLines, EvictionFavoursKeepingDistinctLines) {
  table(1, 1);
  for (int k = 0; k < RIDING_LINE_SLOTS; k++) {
    straight(slot(0, k), 0, 10.0f * (float)k, 3);
    driven(slot(0, k), 1, 10, 1);
    slot(0, k).total_following_ticks = 100;
  }
  // Slot 3 is slower (1000 x 3/4 = 750 as a distinct line); slots 7 and 8
  // start together, so neither is distinct: 900 beats 750.
  slot(0, 3).total_following_ticks = 1000;
  slot(0, 7).total_following_ticks = 900;
  straight(slot(0, 8), 0.5f, 70, 3);
  EXPECT_EQ(robot_line_to_evict(0), 7);
  // Empty slots are never chosen; a row without lines offers nothing.
  for (int k = 0; k < RIDING_LINE_SLOTS; k++) {
    free(slot(0, k).points);
    riding_line_clear(&slot(0, k));
  }
  EXPECT_EQ(robot_line_to_evict(0), -1);
  EXPECT_EQ(robot_line_to_evict(5), -1);
  robot_lines_free();
}

TEST(RobotLines, PersonalitiesByName) {
  bike b;
  memset(&b, 0, sizeof b);
  const struct {
    const char* name;
    int want;
  } cases[] = {{"dovu", 1}, {"varnik", 2}, {"zant", 3}, {"tester", 4}, {"empty", 1}, {"Zant", 1}, {"", 1}};
  for (const auto& c : cases) {
    robot_set_personality(&b, c.name);
    EXPECT_EQ(b.robot_personality, c.want) << c.name;
  }
  EXPECT_EQ(robot_personalities[2].skill, 2);
  EXPECT_EQ(robot_personalities[2].skill_when_leading, 1);
  EXPECT_FLOAT_EQ(robot_personalities[3].reaction_max, 0.1f);
}

TEST(RobotLines, CircleThroughThreePoints) {
  // On a circle of radius 50 about (10, 20).
  auto on = [](float a, float out[3]) {
    out[0] = 10 + 50 * std::cos(a), out[1] = 7, out[2] = 20 + 50 * std::sin(a);
  };
  float a[3], b[3], c[3], k[3];
  on(0.1f, a), on(0.4f, b), on(0.9f, c);
  robot_line_join_circle(k, a, b, c);
  EXPECT_NEAR(k[0], 10, 1e-2);
  EXPECT_NEAR(k[2], 20, 1e-2);
  EXPECT_EQ(k[1], 7);
  // Collinear: a million feet along the first chord's normal (u.z, -u.x).
  const float p[3] = {0, 0, 0}, q[3] = {2, 0, 0}, r[3] = {4, 0, 0};
  robot_line_join_circle(k, p, q, r);
  EXPECT_NEAR(k[0], 1, 1e-3);
  EXPECT_NEAR(k[2], -2000000, 1);
}

TEST(RobotLines, JoinTable) {
  table(1, 1);
  riding_line& a = slot(0, 0);
  straight(a, 0, 0, 5, 30);
  struct {
    const char* what;
    float x0, z;
    int n;
    float speed;
    int want;
  } cases[] = {
      {"same lane", 15, 0, 4, 30, 1},
      {"2 ft aside", 15, 2, 4, 30, 1},
      {"3 ft aside", 15, 3, 4, 30, 0},
      {"end 15 ft/s faster", 15, 0, 4, 15, 1},
      {"end 16 ft/s faster", 15, 0, 4, 14, 0},
      {"one point", 15, 0, 1, 30, 0},
  };
  for (const auto& c : cases) {
    riding_line b;
    riding_line_clear(&b);
    straight(b, c.x0, c.z, c.n, c.speed);
    EXPECT_EQ(robot_lines_join(&a, &b), c.want) << c.what;
    free(b.points);
  }
  // A next line heading off sideways: its second point leaves the circle.
  riding_line b;
  riding_line_clear(&b);
  straight(b, 15, 0, 2);
  b.points[1] = {18, 0, 2.5f, 30, 0};
  EXPECT_EQ(robot_lines_join(&a, &b), 0);
  // A first line of two points has no end circle.
  riding_line s;
  riding_line_clear(&s);
  straight(s, 0, 0, 2);
  b.points[1] = {18, 0, 0, 30, 0};
  EXPECT_EQ(robot_lines_join(&s, &b), 0);
  free(b.points);
  free(s.points);
  robot_lines_free();
}

TEST(RobotLines, CostBySkill) {
  riding_line l;
  riding_line_clear(&l);
  l.total_segment_ticks = 1000;
  struct {
    int runs, crashes, skill, want;
  } cases[] = {
      {5, 0, 0, 200},
      {4, 0, 0, 1000000},
      {5, 5, 0, 200 + 320},
      {5, 5, 1, 200 + (int)(640 * std::min(1.0f, 0.5f * 1.1428572f))},
      {1, 0, 2, 1000},
      {0, 0, 2, 1000000},
      {4, 1, 2, 250 + 512},
      {0, 0, 3, 0},
      {1, 0, 3, 5000},    // 1 try: 1 bit
      {3, 1, 3, 7000},    // 7 tries: 3 bits
      {1, 5, 3, 100000},  // crashes more than 4 x runs after 6 goes
  };
  for (const auto& c : cases) {
    l.times_driven = c.runs;
    l.crashes = c.crashes;
    EXPECT_EQ(robot_line_cost(&l, c.skill), c.want) << c.runs << " " << c.crashes << " " << c.skill;
  }
}

// One first-lap row and two normal-lap rows, straight along +x. Lane A at
// z = 0, lane B at z = 10 (joins only itself), lane C at z = 2 in row 1
// (joins lane A either way). The cheapest closed lap is C then A.
class RobotPlan : public ::testing::Test {
 protected:
  int a0, a1, a2, b1, c1;
  void SetUp() override {
    table(1, 2);
    for (int r = 0; r < 3; r++) {
      straight(slot(r, 0), 30.0f * (float)r, 10, 10);  // B
      driven(slot(r, 0), 5, 400);
      straight(slot(r, 1), 30.0f * (float)r, 0, 10);  // A
      driven(slot(r, 1), 5, 500);
    }
    slot(2, 0).crashes = 5;  // B's second normal segment is costly
    straight(slot(1, 2), 30, 2, 10);  // C
    driven(slot(1, 2), 5, 250);
    a0 = slot(0, 1).id, a1 = slot(1, 1).id, a2 = slot(2, 1).id, b1 = slot(1, 0).id, c1 = slot(1, 2).id;
  }
  void TearDown() override { robot_lines_free(); }
  int plan(int skill, int row) { return robot_line_plans[skill * riding_line_segments + row]; }
};

TEST_F(RobotPlan, ChainSearchFindsTheCheapestClosedLap) {
  uint8_t back[2 * RIDING_LINE_SLOTS * RIDING_LINE_SLOTS];
  int32_t cost[RIDING_LINE_SLOTS * RIDING_LINE_SLOTS];
  robot_plan_segments(back, cost, 1, 2, 0);
  const int S = RIDING_LINE_SLOTS;
  EXPECT_EQ(cost[2 * S + 2], 50 + 100);        // C, A, back to C
  EXPECT_EQ(cost[1 * S + 1], 100 + 100);       // A, A
  EXPECT_EQ(cost[0 * S + 0], 80 + 80 + 320);   // B, B
  EXPECT_EQ(cost[0 * S + 1], ROBOT_NO_CHAIN);  // B never reaches A
  EXPECT_EQ(back[2 * S + 2], 1);               // through A
  EXPECT_EQ(back[0 * S + 0], 0);
  EXPECT_EQ(back[0 * S + 1], S);

  robot_plan_lines();
  for (int skill = 0; skill < 3; skill++) {
    EXPECT_EQ(plan(skill, 0), a0) << skill;  // the first lap flows into C
    EXPECT_EQ(plan(skill, 1), c1) << skill;
    EXPECT_EQ(plan(skill, 2), a2) << skill;
  }
}

TEST_F(RobotPlan, LinesDrivenFewerThanFiveTimesAreNoPlanEntry) {
  // Skill 2 counts C after one run; the plan still names no line driven
  // fewer than 5 times.
  driven(slot(1, 2), 4, 200);
  robot_plan_skill(2, 2);
  EXPECT_EQ(plan(2, 1), 0);
  EXPECT_EQ(plan(2, 2), a2);
  // Skill 0 does not count C at all and takes lane A.
  robot_plan_skill(0, 0);
  EXPECT_EQ(plan(0, 1), a1);
  EXPECT_EQ(plan(0, 0), a0);
}

TEST_F(RobotPlan, ARowThatJoinsNothingLeavesItNoPlanEntry) {
  for (int k = 0; k < 3; k++) {
    slot(2, k).point_count = 2;  // too short to end on a circle
  }
  robot_plan_lines();
  // Every normal lap passes through row 2, so none closes: every lap costs
  // ROBOT_NO_CHAIN and the first of them, slot 0 (lane B), is walked back
  // from. Row 2 has no back-pointer and no entry; the first lap flows into
  // lane B.
  for (int skill = 0; skill < 3; skill++) {
    EXPECT_EQ(plan(skill, 2), 0) << skill;
    EXPECT_EQ(plan(skill, 1), b1) << skill;
    EXPECT_EQ(plan(skill, 0), slot(0, 0).id) << skill;
  }
}

TEST_F(RobotPlan, EqualCostsKeepTheLowestSlot) {
  // Lane B made as cheap as lane A: the closed laps tie at 200; C is gone.
  free(slot(1, 2).points);
  riding_line_clear(&slot(1, 2));
  for (int r = 0; r < 3; r++) driven(slot(r, 0), 5, 500);
  robot_plan_skill(0, 0);
  EXPECT_EQ(plan(0, 1), b1);
}

// The forward search as written plainly: every pair of lines tried, with
// the join and cost of one line at a time.
static void plain_plan_segments(std::vector<uint8_t>& back, std::vector<int32_t>& cost, int first, int count,
                                int skill) {
  const int S = RIDING_LINE_SLOTS;
  auto row = [](int seg) {
    const int r = riding_line_row(seg);
    return r < 0 ? nullptr : &riding_line_table[r * S];
  };
  std::vector<int32_t> next(S * S);
  for (int seg = first; seg < first + count; seg++) {
    const riding_line *here = row(seg), *on = row(seg + 1);
    auto join = [&](int a, int b) { return here && on && robot_lines_join(&here[a], &on[b]); };
    auto c = [&](int y) { return here ? robot_line_cost(&here[y], skill) : 1000000; };
    for (int x = 0; x < S; x++)
      for (int b = 0; b < S; b++) {
        if (seg == first) {
          cost[x * S + b] = join(x, b) ? c(x) : ROBOT_NO_CHAIN;
          continue;
        }
        long long best = ROBOT_NO_CHAIN;
        int via = S;
        for (int y = 0; y < S; y++)
          if (join(y, b) && (long long)cost[x * S + y] + c(y) < best) best = (long long)cost[x * S + y] + c(y), via = y;
        next[x * S + b] = (int32_t)best;
        back[(size_t)(seg - first - 1) * S * S + x * S + b] = (uint8_t)via;
      }
    if (seg > first) cost = next;
  }
}

// The backward search against the all-pairs forward one, and that one
// against the plain search, on random courses:
// lanes at random lateral offsets (so some join and some do not), random
// lengths (short ones end on no circle), random records, and some lines so
// dear that chains through them pass ROBOT_NO_CHAIN.
TEST(RobotPlanBackward, SameCheapestChainsAsTheForwardSearch) {
  const int S = RIDING_LINE_SLOTS;
  std::mt19937 rng(29);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  std::vector<uint8_t> back((size_t)(ROBOT_PICK_SEGMENTS - 1) * S * S);
  int32_t cost[S * S], best[S];
  const int was_first = first_lap_counted, was_normal = normal_lap_counted;
  for (int course = 0; course < 12; course++) {
    const int cf = pick(0, 3), cn = pick(1, 6);
    table(cf, cn);
    const int lanes = course < 2 ? S : pick(1, 12);  // full rows too
    for (int r = 0; r < cf + cn; r++)
      for (int k = 0; k < lanes; k++) {
        riding_line& l = slot(r, course < 2 ? k : pick(0, S - 1));
        straight(l, 30.0f * (float)r, 0.5f * (float)pick(0, 16), pick(1, 12), (float)pick(10, 40));
        if (pick(0, 2) == 0) {
          const int runs = pick(5, 6);
          driven(l, runs, runs * 30000000);  // four in a chain pass ROBOT_NO_CHAIN
        } else {
          driven(l, pick(0, 9), pick(0, 5000), pick(0, 4));
        }
      }
    for (int skill = 0; skill <= 3; skill++)
      for (int first = 0; first < cf + 2 * cn + 1; first++)
        for (int count : {1, 2, (int)ROBOT_PICK_SEGMENTS}) {
          std::fill(back.begin(), back.end(), (uint8_t)S);
          robot_plan_segments(back.data(), cost, first, count, skill);
          std::vector<uint8_t> plain_back(back.size(), (uint8_t)S);
          std::vector<int32_t> plain_cost(S * S);
          plain_plan_segments(plain_back, plain_cost, first, count, skill);
          ASSERT_TRUE(std::equal(cost, cost + S * S, plain_cost.begin()) && back == plain_back)
              << "forward search, course " << course << " skill " << skill << " first " << first << " count "
              << count;
          robot_plan_best_chains(best, first, count, skill);
          for (int x = 0; x < S; x++) {
            int32_t m = ROBOT_NO_CHAIN;
            for (int b = 0; b < S; b++) m = std::min(m, cost[x * S + b]);
            ASSERT_EQ(best[x], m) << "course " << course << " skill " << skill << " first " << first << " count "
                                  << count << " slot " << x;
          }
        }
    robot_lines_free();
  }
  first_lap_counted = was_first;
  normal_lap_counted = was_normal;
}
