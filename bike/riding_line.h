// Riding lines: the robots' recorded paths per course segment.
#pragma once
#include <cstdint>

enum { RIDING_LINE_SLOTS = 45, ROBOT_SKILL_TYPES = 3 };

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
