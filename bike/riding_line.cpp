// Riding-line tables, the line score, the eviction choice and the robot
// personalities.
#include "bike/riding_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "core/util.h"
#include "platform/norl.h"
#include "track/track.h"

// Holds the recorded lines in RIDING_LINE_SLOTS slots per course segment, next to a table of
// planned line ids that is allocated and freed with it. A race segment number is first turned into
// a table row, and a line is then found in that row by id, its slot being row * RIDING_LINE_SLOTS
// + k. The eviction choice scores the lines of one row in ticks and picks the worst one allowed to
// go.
riding_line* riding_line_table = nullptr;
int riding_line_segments = 0;
int32_t* robot_line_plans = nullptr;
int riding_line_last_id = 0;
int riding_line_change_count = 0;

const robot_personality robot_personalities[ROBOT_PERSONALITIES] = {
    {"empty", 0, 0, 0, 0, 0},
    {"dovu", 0, 0, 1, 0.2f, 0.4f},
    {"varnik", 2, 1, 10, 0.2f, 0.4f},
    {"zant", 1, 0, 10, 0, 0.1f},
    {"tester", 3, 3, 1, 0.2f, 0.4f},
};

// The points pointer is overwritten, not freed, so a filled slot's points must be released first.
void riding_line_clear(riding_line* l) {
  memset(l, 0, sizeof *l);
  l->recorded_segment_ticks = l->recorded_following_ticks = 1000000;
  l->best_segment_ticks = l->best_following_ticks = 1000000;
}

void robot_lines_allocate(int segments) {
  robot_lines_free();
  if (segments <= 0) return;
  riding_line_table = (riding_line*)mem_alloc(sizeof(riding_line) * (size_t)segments * RIDING_LINE_SLOTS);
  // Each slot is cleared at once because robot_lines_free later frees every slot's points pointer.
  for (int k = 0; k < segments * RIDING_LINE_SLOTS; k++) riding_line_clear(&riding_line_table[k]);
  robot_line_plans = (int32_t*)mem_alloc(sizeof(int32_t) * (size_t)segments * ROBOT_SKILL_TYPES);
  memset(robot_line_plans, 0, sizeof(int32_t) * (size_t)segments * ROBOT_SKILL_TYPES);
  riding_line_segments = segments;
  riding_line_last_id = 0;
  riding_line_change_count = 0;
}

void robot_lines_free() {
  // Points go before the table that holds their pointers, while riding_line_segments still gives
  // its size.
  if (riding_line_table)
    for (int k = 0; k < riding_line_segments * RIDING_LINE_SLOTS; k++) free(riding_line_table[k].points);
  free(riding_line_table);
  free(robot_line_plans);
  riding_line_table = nullptr;
  robot_line_plans = nullptr;
  riding_line_segments = 0;
}

int riding_line_row(int segment) {
  if (!riding_line_table || riding_line_segments <= 0 || segment < 0) return -1;
  const int cf = first_lap_counted, cn = normal_lap_counted;
  int row;
  // With cf 10 and cn 8, segment 9 is row 9, segment 18 is row 10 again and segment 27 is row 11.
  if (segment < cf)
    row = segment;
  else if (cn > 0)
    row = cf + (segment - cf) % cn;
  else
    return -1;
  return row < riding_line_segments ? row : -1;
}

riding_line* riding_line_find(int row, int id) {
  // Cleared slots carry id 0, so a search for 0 would return an empty slot.
  if (!riding_line_table || row < 0 || row >= riding_line_segments || id == 0) return nullptr;
  for (int k = 0; k < RIDING_LINE_SLOTS; k++)
    if (riding_line_table[row * RIDING_LINE_SLOTS + k].id == id) return &riding_line_table[row * RIDING_LINE_SLOTS + k];
  return nullptr;
}

void robot_set_personality(bike* b, const char* name) {
  for (int i = 1; i < ROBOT_PERSONALITIES; i++)
    if (name && strcmp(name, robot_personalities[i].name) == 0) {
      b->robot_personality = i;
      return;
    }
  norl_log("auto pilot personality '%s' not found\n", name ? name : "");
  b->robot_personality = 1;
}

// Lines read from a file may carry any statistics: the score is worked out
// wide and held to an int.
static int clamp_score(long long s) { return s > INT_MAX ? INT_MAX : (s < INT_MIN ? INT_MIN : (int)s); }

// Ten runs totalling 9000 ticks with 2 crashes score 900 + 1280 / 12 = 1006. A line not driven yet
// is charged a quarter on top of its recorded time: 800 becomes 1000, or 1640 once it has a crash.
int riding_line_score(const riding_line* l) {
  if (l->times_driven > 0) {
    long long runs = l->times_driven, crashes = l->crashes;
    long long s = l->total_following_ticks / runs;
    if (runs + crashes != 0) s += ROBOT_CRASH_PENALTY * crashes / (runs + crashes);
    return clamp_score(s);
  }
  long long s = (long long)l->recorded_following_ticks * 5 / 4;
  if (l->crashes != 0) s += ROBOT_CRASH_PENALTY;
  return clamp_score(s);
}

int robot_line_to_evict(int row) {
  if (!riding_line_table || row < 0 || row >= riding_line_segments) return -1;
  const riding_line* lines = &riding_line_table[row * RIDING_LINE_SLOTS];
  int score[RIDING_LINE_SLOTS];
  int clean[RIDING_LINE_SLOTS];
  int clean_count = 0;
  for (int i = 0; i < RIDING_LINE_SLOTS; i++) {
    const riding_line& l = lines[i];
    score[i] = riding_line_score(&l);
    // The comparison is strict, so a slot never driven does not count as clean.
    clean[i] = l.crashes < l.times_driven;
    clean_count += clean[i];
    if (l.point_count <= 0 || !l.points) continue;
    int distinct = 1;
    for (int j = 0; j < RIDING_LINE_SLOTS && distinct; j++) {
      if (j == i || lines[j].point_count <= 0 || !lines[j].points) continue;
      float dx = lines[j].points[0].x - l.points[0].x, dy = lines[j].points[0].y - l.points[0].y,
            dz = lines[j].points[0].z - l.points[0].z;
      if (dx * dx + dy * dy + dz * dz < 4) distinct = 0;
    }
    // A line starting at least 2 units from all others in the row keeps variety, so 1200 counts as
    // 900.
    if (distinct) score[i] = (int)((long long)score[i] * 3 / 4);
  }
  int best = -1;
  for (int i = 0; i < RIDING_LINE_SLOTS; i++) {
    if (lines[i].point_count <= 0 || !lines[i].points) continue;
    // Until 23 lines are clean, clean ones cannot be chosen. Among the rest the highest score
    // goes, the earlier slot on a tie.
    if (clean_count < 23 && clean[i]) continue;
    if (best < 0 || score[i] > score[best]) best = i;
  }
  return best;
}
