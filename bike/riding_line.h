// Riding lines: the robots' recorded paths per course segment, their
// statistics, the robot personalities, the line planning and the learning
// of new lines from the riders' own paths.
#pragma once
#include <cstdint>

struct bike;

enum {
  RIDING_LINE_SLOTS = 45,
  ROBOT_SKILL_TYPES = 3,
  ROBOT_PERSONALITIES = 5,
  // The chain search over the lines ahead when a robot picks one.
  ROBOT_PICK_SEGMENTS = 8,
  // A chain that cannot be driven.
  ROBOT_NO_CHAIN = 100000000,
  // Ticks charged for a crash: 5 s.
  ROBOT_CRASH_PENALTY = 640,
};

struct line_point {
  float x, y, z;
  float speed;  // negative when both wheels were off the ground
  float roll;
};

struct riding_line {
  line_point* points;  // owned, none when empty
  int32_t point_count;
  int32_t recorded_segment_ticks;
  int32_t recorded_following_ticks;
  int32_t times_driven;
  int32_t best_segment_ticks;
  int32_t best_following_ticks;
  int32_t total_segment_ticks;
  int32_t total_following_ticks;
  int32_t crashes;
  int32_t tick_last_picked;
  int32_t id;
};

// segments rows of RIDING_LINE_SLOTS slots; none without a course.
extern riding_line* riding_line_table;
extern int riding_line_segments;
// ROBOT_SKILL_TYPES rows of riding_line_segments line ids.
extern int32_t* robot_line_plans;
extern int riding_line_last_id;
extern int riding_line_change_count;

// Allocates both tables for a course of that many segments, every slot
// empty; the id and change counters start again at 0.
void robot_lines_allocate(int segments);
void robot_lines_free();
// An empty slot: no points, no statistics, times at their "never" value.
void riding_line_clear(riding_line* l);
// The table row of race segment s (first lap, then the normal lap again
// and again); -1 without a table.
int riding_line_row(int segment);
// The slot of row with that line id, or none.
riding_line* riding_line_find(int row, int id);

// ---- personalities
struct robot_personality {
  const char* name;
  int32_t skill;  // 0..2 a planned skill type, 3 exploring
  int32_t skill_when_leading;
  float lead_threshold;  // s
  float reaction_min, reaction_max;  // s after the gate drop
};
extern const robot_personality robot_personalities[ROBOT_PERSONALITIES];
// Index of the named entry (1..4); 1 with a log line when none matches.
void robot_set_personality(bike* b, const char* name);

// ---- score and eviction
// Ticks, lower is better.
int riding_line_score(const riding_line* l);
// The slot of a full row whose line should make room, or -1.
int robot_line_to_evict(int row);

// ---- planning
// The circle centre through three points in the ground plane; y is a's.
void robot_line_join_circle(float out[3], const float a[3], const float b[3], const float c[3]);
// 1 when line b may follow line a.
int robot_lines_join(const riding_line* a, const riding_line* b);
// The cost of a line under a skill type's rule, in ticks.
int robot_line_cost(const riding_line* l, int skill);
// Back-pointers: count - 1 steps of 45 x 45 bytes; cost: 45 x 45 ints.
void robot_plan_segments(uint8_t* back, int32_t* cost, int first, int count, int skill);
// best[x]: the cheapest chain of count lines from slot x of segment first,
// each joining the next and the last joining a line of segment first +
// count; ROBOT_NO_CHAIN when none. The minimum over b of robot_plan_segments'
// cost[x][b], found backward (each line's best cost to the end) in count
// row-by-row steps instead of count all-pairs steps.
void robot_plan_best_chains(int32_t best[RIDING_LINE_SLOTS], int first, int count, int skill);
void robot_plan_skill(int plan_row, int skill);
void robot_plan_lines();

// ---- learning (called by the course progress)
// Every 32nd tick for a bike without a personality: one point of its path.
void robot_learn_record_path(bike* b);
// A mishap of a robot charged to the lines it took.
void robot_learn_charge_mishap(bike* b);
// Gate g (a counted gate) was taken with that scan offset; gates passed is g.
void robot_learn_at_counted_gate(bike* b, int gate, int offset);
