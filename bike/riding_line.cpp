// Riding-line tables.
#include "bike/riding_line.h"

#include <cstdlib>
#include <cstring>

#include "core/util.h"

riding_line* riding_line_table = nullptr;
int riding_line_segments = 0;
int32_t* robot_line_plans = nullptr;
int riding_line_last_id = 0;
int riding_line_change_count = 0;

void robot_lines_allocate(int segments) {
  robot_lines_free();
  if (segments <= 0) return;
  riding_line_table = (riding_line*)mem_alloc(sizeof(riding_line) * (size_t)segments * RIDING_LINE_SLOTS);
  for (int k = 0; k < segments * RIDING_LINE_SLOTS; k++) {
    riding_line* l = &riding_line_table[k];
    memset(l, 0, sizeof *l);
    l->recorded_segment_ticks = l->recorded_following_ticks = 1000000;
    l->best_segment_ticks = l->best_following_ticks = 1000000;
  }
  robot_line_plans = (int32_t*)mem_alloc(sizeof(int32_t) * (size_t)segments * ROBOT_SKILL_TYPES);
  memset(robot_line_plans, 0, sizeof(int32_t) * (size_t)segments * ROBOT_SKILL_TYPES);
  riding_line_segments = segments;
  riding_line_last_id = 0;
  riding_line_change_count = 0;
}

void robot_lines_free() {
  if (riding_line_table)
    for (int k = 0; k < riding_line_segments * RIDING_LINE_SLOTS; k++) free(riding_line_table[k].points);
  free(riding_line_table);
  free(robot_line_plans);
  riding_line_table = nullptr;
  robot_line_plans = nullptr;
  riding_line_segments = 0;
}
