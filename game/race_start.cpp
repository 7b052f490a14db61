// Race start: the lineup, the robot roster, the track (re)load, bike
// creation and placement at the start gate, and the single-rider restart.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "bike/dynamics.h"
#include "bike/physics_guard.h"
#include "bike/riding_line.h"
#include "bike/roost.h"
#include "core/model.h"
#include "core/texture.h"
#include "core/util.h"
#include "game/cameras.h"
#include "game/config.h"
#include "game/esound.h"
#include "game/game.h"
#include "game/net.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/riding_lines_file.h"
#include "game/replay.h"
#include "game/scene.h"
#include "platform/norl.h"
#include "track/terrain.h"
#include "track/track.h"

// Tears down the race that was running and builds the next one. race_start saves and empties the
// riding lines, frees the bikes, picks the track and reloads it if needed, resolves the lineup,
// prepares the new lines, then creates and places a bike for each slot that has a rider. The steps
// share the slot arrays, the riding-line table, robot_order and the tick counters, so their order
// matters: old state is saved before it is cleared, and bikes come after the track and lines. A
// time trial goes on to race_start_single_rider, which moves the bike from the gate to a late
// point of the first lap. The geometry helpers in between find lines that cross, so that crowded
// segments can be thinned.
int race_lineup[RIDER_SLOTS];
int net_lineup[RIDER_SLOTS];
const char* net_track_name = nullptr;
int own_slot = NO_SLOT;
int last_update_tick[RIDER_SLOTS];

int race_reference_ticks = 640;
int time_trial_mode = 0;
float gate_bar_swing[CAP_START_SLOTS];
float local_start_position[3];
int false_start_ticks = 0;
int time_trial_best_lap = 0, time_trial_last_lap = 0;
int force_track_reload = 0;
// Indexed by lines_skill, 0 to 2. race_start saves the old lines and loads the new ones under
// these names.
const char* const lines_file_names[3] = {"lines_novice", "lines_amateur", "lines_expert"};
// A permutation of the roster rows. Code that reorders it swaps two entries, so no row is lost or
// doubled. The n-th robot of a race rides the row found at robot_entry(n).
int robot_order[ROBOT_ROSTER_SIZE];

// Row i has number 20 + i. The first 20 rows have "125" in their bike name and the other 60 have
// "250"; pick_robot relies on those substrings and on the number text, so a renamed bike or number
// changes which lineup kinds can find it.
const robot_roster_entry robot_roster[ROBOT_ROSTER_SIZE] = {
    {"20", "varnik", "kx125", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"21", "varnik", "kx125", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"22", "varnik", "kx125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"23", "varnik", "kx125", "@rider_body-alt3.png", "@rider_head-alt2.png", "@kx125-alt1.png", "@wheels-alt1.png"},
    {"24", "varnik", "kx125", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"25", "varnik", "yz125", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"26", "varnik", "yz125", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"27", "varnik", "yz125", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz125-alt1.png", "@wheels-alt1.png"},
    {"28", "varnik", "yz125", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"29", "varnik", "yz125", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"30", "varnik", "cr125", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"31", "varnik", "cr125", "@rider_body-alt2.png", "@rider_head-alt2.png", "@cr125-alt1.png", "@wheels-alt1.png"},
    {"32", "varnik", "cr125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"33", "varnik", "cr125", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"34", "varnik", "cr125", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"35", "varnik", "rm125", "@rider_body-alt3.png", "@rider_head-alt3.png", "@rm125-alt1.png", "@wheels-alt1.png"},
    {"36", "varnik", "rm125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"37", "varnik", "rm125", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"38", "varnik", "rm125", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"39", "varnik", "rm125", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"40", "dovu", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"41", "dovu", "crf250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"42", "dovu", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"43", "dovu", "crf250", nullptr, nullptr, nullptr, nullptr},
    {"44", "dovu", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"45", "dovu", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"46", "dovu", "kx250f", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"47", "dovu", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"48", "dovu", "kx250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"49", "dovu", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"50", "dovu", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"51", "dovu", "rmz250", nullptr, nullptr, nullptr, nullptr},
    {"52", "dovu", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"53", "dovu", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"54", "dovu", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"55", "dovu", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"56", "dovu", "yz250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"57", "dovu", "yz250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"58", "dovu", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"59", "dovu", "yz250f_se(2006)", nullptr, nullptr, nullptr, nullptr},
    {"60", "varnik", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"61", "varnik", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"62", "varnik", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"63", "varnik", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"64", "varnik", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"65", "varnik", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"66", "varnik", "kx250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"67", "varnik", "kx250f", nullptr, nullptr, nullptr, nullptr},
    {"68", "varnik", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"69", "varnik", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"70", "varnik", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"71", "varnik", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"72", "varnik", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"73", "varnik", "rmz250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"74", "varnik", "rmz250", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"75", "varnik", "yz250f", nullptr, nullptr, nullptr, nullptr},
    {"76", "varnik", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"77", "varnik", "yz250f", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"78", "varnik", "yz250f", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"79", "varnik", "yz250f_se(2006)", nullptr, nullptr, nullptr, nullptr},
    {"80", "zant", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"81", "zant", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"82", "zant", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"83", "zant", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"84", "zant", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"85", "zant", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"86", "zant", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"87", "zant", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"88", "zant", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"89", "zant", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"90", "zant", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"91", "zant", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"92", "zant", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"93", "zant", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"94", "zant", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"95", "zant", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"96", "zant", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"97", "zant", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"98", "zant", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"99", "zant", "rmz250", "@rider_body-alt2.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
};

// Compares whole names, so "yz250f_se(2006)" or an already aliased "crf250(2008)" comes back
// unchanged. The result is either a string literal or the caller's own pointer, so it must not be
// freed and may live no longer than name does.
const char* race_bike_alias(const char* name) {
  static const char* const ALIASES[4][2] = {
      {"crf250", "crf250(2008)"}, {"kx250f", "kx250f(2008)"}, {"rmz250", "rmz250(2008)"}, {"yz250f", "yz250f(2008)"}};
  if (!name) return name;
  for (const auto& a : ALIASES)
    if (strcmp(name, a[0]) == 0) return a[1];
  return name;
}

void race_shuffle_robot_order(uint32_t seed) {
  for (int i = 0; i < ROBOT_ROSTER_SIZE; i++) robot_order[i] = i;
  mt_seed(seed);
  // mod j, not j + 1: every entry moves.
  for (int j = ROBOT_ROSTER_SIZE - 1; j >= 1; j--) {
    // Takes the high 16 bits of each draw; k runs from 0 to j - 1. The same seed gives the same
    // order, after 79 draws. race_start then takes the gate drop from the same generator, so an
    // extra draw here would shift that too.
    int k = (int)((mt_next() >> 16) % (uint32_t)j);
    int t = robot_order[j];
    robot_order[j] = robot_order[k];
    robot_order[k] = t;
  }
}

int race_gate_drop_from(uint32_t draw) {
  // u lies in [0, 1): draw 0 gives 13 s, draw 2147483648 gives 14 s, and the largest draw stays
  // just below 15 s. The cast drops the fraction of a tick.
  double u = draw / 4294967296.0;
  return (int)((13.0 + 2.0 * u) / TICK_SECONDS);
}

// The sign of a sum of doubles, exactly: the terms are folded into a
// nonoverlapping expansion, whose largest nonzero part carries the sign.
static int exact_sum_sign(const double* terms, int n) {
  // Room for eight parts, one for each term added; the caller passes six.
  double e[8];
  int m = 0;
  for (int i = 0; i < n && m < 8; i++) {
    double q = terms[i];
    for (int j = 0; j < m; j++) {
      // A two-sum: s is the rounded sum and e[j] takes over exactly what the rounding lost. It
      // depends on these operations running as written; an optimizer allowed to reorder floating
      // point would reduce the error to zero.
      double s = q + e[j];
      double bv = s - q;
      e[j] = (q - (s - bv)) + (e[j] - bv);
      q = s;
    }
    e[m++] = q;
  }
  // Parts are stored from small to large, so the scan starts at the top. For 1e16, 1, -1e16 a
  // plain sum gives 0, but here the parts end as 1, 0, 0 and the result is 1.
  for (int j = m - 1; j >= 0; j--)
    if (e[j] != 0) return e[j] > 0 ? 1 : -1;
  return 0;
}

// 1 when n . (p - a) < 0, n = (a.z - b.z, b.x - a.x), decided exactly:
// rounded in floats, points near the line through a and b (collinear
// segments far apart among them) fell on either side by chance. Expanded,
// the value is a sum of six products of two coordinates, each exact in a
// double.
static int ground_side_below(const float a[3], const float b[3], const float p[3]) {
  // Floats carry 24 significant bits, so a product of two fits the 53 of a double. The a.x * a.z
  // terms of the expansion cancel and are left out. With a = (0, 0), b = (1, 0) and p = (0, -1) in
  // x and z, only b.x * p.z = -1 remains, and p counts as below.
  const double ax = a[0], az = a[2], bx = b[0], bz = b[2], px = p[0], pz = p[2];
  const double t[6] = {az * px, -bz * px, bz * ax, bx * pz, -bx * az, -ax * pz};
  double sum = 0, size = 0;
  for (double v : t) {
    sum += v;
    size += fabs(v);
  }
  // Six terms summed plainly are off by less than 5 roundings of their size.
  if (fabs(sum) > size * 0x1p-50) return sum < 0;
  // Reached when the plain sum is too close to zero to trust its sign. A point exactly on the line
  // gives 0 and so counts as not below, which is also the answer for every point when a and b
  // coincide.
  return exact_sum_sign(t, 6) < 0;
}

// Tests c and d against the endless line through a and b, so it says nothing about where on that
// line they pass; segment_pair_crosses calls it both ways for that. A point on the line goes with
// the side that is not below.
int race_segments_cross(const float a[3], const float b[3], const float c[3], const float d[3]) {
  // n . (d - b) is n . (d - a): n is square to b - a.
  return ground_side_below(a, b, c) != ground_side_below(a, b, d);
}

// Settles who rides and who is watched in three steps: clean the kinds, find the first occupied
// slot, then let the local rider override it. For kinds 0, 2, 1, 1 the viewed slot is first 1 and
// then 2, and the second local entry in slot 3 is emptied.
int race_working_lineup(const int* lineup, int replay_riders, int viewed, int out[RIDER_SLOTS]) {
  for (int i = 0; i < RIDER_SLOTS; i++) {
    int kind = lineup ? lineup[i] : 0;
    // A kind outside the table is an empty slot.
    if (kind < 0 || (kind > LINEUP_NETWORK && kind < LINEUP_BUILTIN_ROBOT)) kind = 0;
    out[i] = kind;
  }
  if (!lineup) out[0] = LINEUP_LOCAL;
  // NO_SLOT doubles as "none found", and the loop stops at the first occupied slot.
  int k = NO_SLOT;
  for (int i = 0; i < RIDER_SLOTS && k == NO_SLOT; i++)
    if (out[i] != 0) k = i;
  // With no replay riders an empty lineup gets one robot in slot 0 and viewed keeps its value.
  // With replay riders an empty lineup is left empty, since create_rider fills those slots from
  // the recording.
  if (!replay_riders) {
    if (k == NO_SLOT)
      out[0] = LINEUP_ROBOT;
    else
      viewed = k;
  } else {
    viewed = k == NO_SLOT ? 0 : k;
  }
  // There is one local rider at most: local_start_position and false_start_ticks hold the state of
  // a single rider. Later local entries become empty slots.
  int local = -1;
  for (int i = 0; i < RIDER_SLOTS; i++) {
    if (out[i] != LINEUP_LOCAL) continue;
    if (local < 0) {
      local = i;
      viewed = i;
    } else {
      out[i] = 0;
    }
  }
  return viewed;
}

race_start_place race_start_position(int s) {
  race_start_place p = {0, 0, 0};
  if (s < 0) s = 0;
  if (start_gate_count > 0) {
    // Riders beyond the number of gates line up in further rows. With 40 gates, start index 45
    // takes gate 5 in row 1.
    int g = s % start_gate_count, row = s / start_gate_count;
    const start_gate_slot& slot = start_gate_slots[g];
    p.heading = slot.heading;
    // Rows are 10 ft apart, plus a fixed 0.625 ft, so row 0 is offset by 0.625 ft and row 1 by
    // 10.625 ft along (sin, cos) of the heading. race_start_single_rider builds its heading from a
    // negated direction, so under that convention this vector points against the direction.
    p.x = slot.x + std::sin(slot.heading) * 10.0f * (row + 0.0625f);
    p.z = slot.z + std::cos(slot.heading) * 10.0f * (row + 0.0625f);
    return p;
  }
  // Without start gates the riders stand 5 ft apart along x from the middle of the terrain. On a
  // world 1000 wide, index 3 gets x = 515, z = 500.
  float S = current_terrain ? current_terrain->world_size : 0;
  p.x = 5.0f * s + S / 2;
  p.z = S / 2;
  return p;
}

// Lifts the bike 0.25 ft at a time from the ground at its grid point until
// it touches nothing. Bounded, so a terrain that always reports a contact
// cannot hold the game.
void race_place_bike(bike* b, float x, float z, float heading) {
  float h = 0;
  const terrain* t = current_terrain;
  if (t && t->heights && t->side > 0 && t->spacing > 0) {
    // Takes the height of the grid point at or below (x, z) without interpolating, clamped to the
    // grid. A position that is not finite falls back to index 0, because casting it to int is
    // undefined. The real ground may be higher than this, which the lifting loop makes up for.
    float fi = x / t->spacing, fj = z / t->spacing;
    int i = std::isfinite(fi) ? (int)fi : 0, j = std::isfinite(fj) ? (int)fj : 0;
    if (i < 0) i = 0;
    if (j < 0) j = 0;
    if (i >= t->side) i = t->side - 1;
    if (j >= t->side) j = t->side - 1;
    h = t->heights[j * t->side + i];
  }
  for (int attempt = 0; attempt < 4096; attempt++) {
    // What an attempt touches only tests its pose; nothing steps it before
    // the race start empties the group. Kept, it would pile up where the
    // bike cannot be moved (beyond the field the physics holds): every
    // attempt touches the ground again, and the first step would push the
    // bike out with thousands of contacts at once.
    physics_empty_joints();
    // Each try starts again from the reset pose, so h is the full height to move by and not a step
    // added to the last try. The tries cover up to 1023.75 ft above the start; if all of them
    // touch, the bike stays at the last one.
    bike_reset_pose(b);
    bike_rotate(b, 0, 1, 0, heading);
    bike_translate(b, x, h, z);
    h += 0.25f;
    if (!bike_collide_track(b)) break;
  }
}

static void loading_screen(const char* text) {
  // Race start also works with no window or no frame to draw in; the text is then skipped.
  if (!gl_window) return;
  norl_frame* f = norl_begin_frame(gl_window);
  if (!f) return;
  scene_set_projection(f->width, f->height);
  scene_draw_loading_screen(text);
  norl_end_frame(gl_window);
}

static void free_slot(int i) {
  // The stream was created with this bike as its argument, so it goes before the bike does.
  // Clearing the pointer afterwards lets the slot be freed again without destroying the bike
  // twice.
  esound_free_stream(&engine_sounds[i]);
  if (rider_bikes[i]) bike_destroy(rider_bikes[i]);
  rider_bikes[i] = nullptr;
}

static int track_index(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < track_count; i++)
    if (strcmp(track_folders[i], name) == 0) return i;
  return -1;
}

// The roster row of the n-th robot of the race. More robots than the roster
// holds take the rows again from the start of robot_order.
static int robot_entry(int n) { return ((n % ROBOT_ROSTER_SIZE) + ROBOT_ROSTER_SIZE) % ROBOT_ROSTER_SIZE; }

static void swap_order(int a, int b) {
  int t = robot_order[a];
  robot_order[a] = robot_order[b];
  robot_order[b] = t;
}

// Brings a matching row of the rest of robot_order to entry n.
static void pick_robot(int n, int kind) {
  // Entries before e belong to robots already placed, and the search leaves them alone until more
  // robots than the roster holds wrap around. If no later entry matches, the row already at e
  // rides, whatever its bike or number.
  int e = robot_entry(n);
  char number[16];
  // Kind 1042 asks for number "42". The buffer is filled just for these kinds, and the match below
  // compares it in no other case.
  if (kind >= LINEUP_BUILTIN_ROBOT) snprintf(number, sizeof number, "%d", kind - LINEUP_BUILTIN_ROBOT);
  for (int j = ROBOT_ROSTER_SIZE - 1; j > e; j--) {
    const robot_roster_entry& r = robot_roster[robot_order[j]];
    int match = kind == LINEUP_ROBOT_125   ? strstr(r.bike, "125") != nullptr
                : kind == LINEUP_ROBOT_250 ? strstr(r.bike, "250") != nullptr
                                           : strcmp(r.number, number) == 0;
    if (match) {
      swap_order(j, e);
      return;
    }
  }
}

static void empty_line(riding_line* l) {
  // The line owns its points, so they are freed before the record is cleared. An empty line passes
  // through, since free accepts null.
  free(l->points);
  riding_line_clear(l);
}

// The riding-line table is emptied between races: its lines belong to the
// track they were learnt on.
static void empty_riding_lines() {
  if (!riding_line_table) return;
  for (int i = 0; i < riding_line_segments * RIDING_LINE_SLOTS; i++) empty_line(&riding_line_table[i]);
}

// Two points make the shortest line with a segment; race_line_crossings skips the same lines.
static int line_usable(const riding_line& l) { return l.points && l.point_count >= 2; }

// Two lines cross when some segment of one and some of the other cross
// each other's lines. That needs the closed segments to meet, so only
// pairs whose bounding boxes meet are tested: the segments go into a grid
// of square cells, and a pair is tested in the one cell holding the
// corner where their boxes' overlap begins.
struct crossing_segment {
  float x0, z0, x1, z1;  // bounding box in the ground plane
  // Points into the riding line's own storage, so no line may be emptied while a search is using
  // these.
  const line_point* p;   // p[0] to p[1]
  int line;
};

// A cap on the work of one search, counted in pairs of boxes looked at, a
// crossing test costing as much as CROSSING_TEST_WORK of them; some tenths
// of a second. Lines side by side take a few pairs a segment; only lines
// piled on one another (long segments all over the same ground) reach it.
static constexpr int64_t CROSSING_WORK_CAP = int64_t(1) << 27;
static constexpr int64_t CROSSING_TEST_WORK = 16;

// Both calls are needed. A segment from (0, 0) to (2, 0) and one from (5, -1) to (5, 1) pass the
// first, as the second's ends lie on either side of the first's line, but fail the other way
// round.
static int segment_pair_crosses(const crossing_segment& s, const crossing_segment& t) {
  const float a1[3] = {s.p[0].x, 0, s.p[0].z}, a2[3] = {s.p[1].x, 0, s.p[1].z};
  const float b1[3] = {t.p[0].x, 0, t.p[0].z}, b2[3] = {t.p[1].x, 0, t.p[1].z};
  return race_segments_cross(a1, a2, b1, b2) && race_segments_cross(b1, b2, a1, a2);
}

// Collects the segments of all lines, sizes a grid for them, sorts them into its cells and tests
// pairs cell by cell. crossing must hold count * count bytes; it comes out symmetric with a zero
// diagonal, and keeps the crossings already found if the work cap ends the search.
int race_line_crossings(const riding_line* lines, int count, unsigned char* crossing) {
  memset(crossing, 0, (size_t)count * (size_t)count);
  std::vector<crossing_segment> segs;
  for (int k = 0; k < count; k++) {
    const riding_line& l = lines[k];
    if (!l.points || l.point_count < 2) continue;
    for (int i = 0; i + 1 < l.point_count; i++) {
      const line_point* p = &l.points[i];
      // A segment without length in the ground plane crosses nothing; the
      // readers keep points finite, and the grid needs them so.
      if (p[0].x == p[1].x && p[0].z == p[1].z) continue;
      if (!std::isfinite(p[0].x) || !std::isfinite(p[0].z) || !std::isfinite(p[1].x) || !std::isfinite(p[1].z))
        continue;
      segs.push_back({std::min(p[0].x, p[1].x), std::min(p[0].z, p[1].z), std::max(p[0].x, p[1].x),
                      std::max(p[0].z, p[1].z), p, k});
    }
  }
  const int64_t n = (int64_t)segs.size();
  if (n < 2) return 1;
  double gx0 = segs[0].x0, gz0 = segs[0].z0, gx1 = segs[0].x1, gz1 = segs[0].z1, reach = 0;
  for (const crossing_segment& s : segs) {
    gx0 = std::min(gx0, (double)s.x0);
    gz0 = std::min(gz0, (double)s.z0);
    gx1 = std::max(gx1, (double)s.x1);
    gz1 = std::max(gz1, (double)s.z1);
    // Adds up the longer side of each box, so reach / n is the average extent of a segment.
    reach += std::max((double)s.x1 - s.x0, (double)s.z1 - s.z0);
  }
  // Cells about as wide as a segment is long and no smaller than the
  // ground each segment has to itself; then wider until the grid and the
  // cells all segments cover stay within a few times the segments' count.
  double cell = std::max(reach / (double)n, std::sqrt((gx1 - gx0) * (gz1 - gz0) / (double)n));
  // Written as a negation so that NaN is caught along with zero; the cell size is a divisor from
  // here on.
  if (!(cell > 0)) cell = 1;
  // Captures cell by reference, so doubling it below changes the mapping too, and the cell counts
  // passed in must be computed again to match. Clamping keeps values on the far edge inside the
  // grid.
  auto cell_of = [&](double v, double origin, int64_t cells) {
    int64_t c = (int64_t)((v - origin) / cell);
    return c < 0 ? 0 : c >= cells ? cells - 1 : c;
  };
  int64_t cx = 0, cz = 0;
  for (;;) {
    // The limit of 1e12 keeps the cast to an integer in range when the cell is tiny against the
    // ground.
    cx = (int64_t)std::min((gx1 - gx0) / cell, 1e12) + 1;
    cz = (int64_t)std::min((gz1 - gz0) / cell, 1e12) + 1;
    // For 100 segments averaging 10 in length on ground 1000 by 1000, the cell is 100 and the grid
    // 11 by 11: 121 cells, within the limit of 416. The loop must end, because doubling leads to a
    // single cell, where each segment covers one.
    if ((double)cx * (double)cz <= 4.0 * (double)n + 16) {
      int64_t covered = 0;
      for (const crossing_segment& s : segs) {
        covered += (cell_of(s.x1, gx0, cx) - cell_of(s.x0, gx0, cx) + 1) * (cell_of(s.z1, gz0, cz) - cell_of(s.z0, gz0, cz) + 1);
        if (covered > 8 * n) break;
      }
      if (covered <= 8 * n) break;
    }
    cell *= 2;
  }
  // The segments of each cell, line by line (counting sort into one list).
  std::vector<int32_t> first((size_t)(cx * cz + 1), 0), list;
  for (int pass = 0; pass < 2; pass++) {
    std::vector<int32_t> fill;
    if (pass == 1) {
      for (size_t c = 1; c < first.size(); c++) first[c] += first[c - 1];
      list.resize((size_t)first.back());
      // A separate write position for each cell, so that pass 1 leaves the offsets in first
      // untouched for the search.
      fill.assign(first.begin(), first.end() - 1);
    }
    for (int64_t i = 0; i < n; i++) {
      const crossing_segment& s = segs[(size_t)i];
      for (int64_t z = cell_of(s.z0, gz0, cz); z <= cell_of(s.z1, gz0, cz); z++)
        for (int64_t x = cell_of(s.x0, gx0, cx); x <= cell_of(s.x1, gx0, cx); x++) {
          if (pass == 0)
            first[(size_t)(z * cx + x + 1)]++;
          else
            list[(size_t)fill[(size_t)(z * cx + x)]++] = (int32_t)i;
        }
    }
  }
  int64_t work = 0;
  for (int64_t c = 0; c < cx * cz; c++) {
    for (int32_t u = first[(size_t)c]; u < first[(size_t)c + 1]; u++) {
      const crossing_segment& s = segs[(size_t)list[(size_t)u]];
      for (int32_t v = u + 1; v < first[(size_t)c + 1]; v++) {
        if (++work > CROSSING_WORK_CAP) {
          norl_log("Analyzing lines: the search for crossings stopped at its cap; the pairs of lines left count as "
                   "not crossing\n");
          return 0;
        }
        const crossing_segment& t = segs[(size_t)list[(size_t)v]];
        // One crossing settles a pair of lines, so its remaining segment pairs are skipped before
        // the costly test.
        if (t.line == s.line || crossing[s.line * count + t.line]) continue;
        // Strict comparisons: boxes that just touch still count as meeting.
        if (s.x0 > t.x1 || t.x0 > s.x1 || s.z0 > t.z1 || t.z0 > s.z1) continue;
        // Two long segments can share several cells. The lower corner of their boxes' overlap lies
        // in both boxes, so its cell lists both segments, and testing there alone handles the pair
        // exactly once.
        const int64_t home = cell_of(std::max(s.z0, t.z0), gz0, cz) * cx + cell_of(std::max(s.x0, t.x0), gx0, cx);
        if (home != c) continue;
        work += CROSSING_TEST_WORK;
        if (!segment_pair_crosses(s, t)) continue;
        crossing[s.line * count + t.line] = crossing[t.line * count + s.line] = 1;
      }
    }
  }
  return 1;
}

// Among lines crossing as many others, a later one a takes the place of
// the chosen b when it has the better record to the following gate.
static int replaces(const riding_line& a, const riding_line& b) {
  // A line that has been driven beats one that has not. Two driven lines compare average ticks:
  // 900 over 3 drives is 300 and beats 640 over 2, which is 320. Two undriven ones compare the
  // recorded time. Equal values keep the earlier line.
  if (a.times_driven > 0 && b.times_driven == 0) return 1;
  if (a.times_driven > 0 && b.times_driven > 0)
    return (double)a.total_following_ticks / a.times_driven < (double)b.total_following_ticks / b.times_driven;
  if (a.times_driven == 0 && b.times_driven == 0) return a.recorded_following_ticks < b.recorded_following_ticks;
  return 0;
}

void race_prune_crowded_segments() {
  if (!riding_line_table) return;
  // Each row of the table is one segment with RIDING_LINE_SLOTS lines; just the rows of the first
  // lap are thinned.
  for (int row = 0; row < first_lap_counted && row < riding_line_segments; row++) {
    riding_line* lines = &riding_line_table[row * RIDING_LINE_SLOTS];
    int used = 0;
    for (int i = 0; i < RIDING_LINE_SLOTS; i++) used += lines[i].points && lines[i].point_count > 0;
    if (used < 44) continue;
    // Emptying lines changes no crossing among the others.
    unsigned char crossing[RIDING_LINE_SLOTS * RIDING_LINE_SLOTS];
    // Computed once for the row. If the search stopped at its cap, the matrix still holds the
    // crossings found until then, so the result is not checked.
    race_line_crossings(lines, RIDING_LINE_SLOTS, crossing);
    while (used >= 44) {
      int chosen = -1, most = 0;
      for (int a = 0; a < RIDING_LINE_SLOTS; a++) {
        if (!line_usable(lines[a])) continue;
        int crossings = 0;
        for (int b = 0; b < RIDING_LINE_SLOTS; b++)
          if (b != a && line_usable(lines[b]) && crossing[a * RIDING_LINE_SLOTS + b]) crossings++;
        if (crossings < 1) continue;
        // The first line with a crossing wins through crossings > most, as most starts at 0, so
        // lines[chosen] is never read while chosen is -1.
        if (crossings > most || (crossings == most && replaces(lines[a], lines[chosen]))) {
          chosen = a;
          most = crossings;
        }
      }
      if (chosen >= 0) empty_line(&lines[chosen]);
      // Asked after the chosen line has been emptied, so the rule judges the row as it then
      // stands.
      int evicted = robot_line_to_evict(row);
      if (evicted >= 0) empty_line(&lines[evicted]);
      // The fixed step of two bounds the loop: 47 goes to 45 and then 43, which takes two passes.
      used -= 2;
    }
  }
}

// Works out number, bike, textures and control from the kind, then builds, places and enables the
// bike. Returns 0 with the slot empty when nobody rides there or the bike cannot be created.
// robots counts the robots placed so far, across calls, and selects each one's roster row.
static int create_rider(int slot, int kind, int network, int* robots) {
  const char* number = nullptr;
  const char* bike_name = nullptr;
  const char* textures[4] = {nullptr, nullptr, nullptr, nullptr};
  int control = RIDER_REMOTE;
  const replay_rider* recorded = nullptr;
  int replay_rider = -1;
  // A network rider, and the local one in a server race, ride as the
  // server describes them (empty texts are the default textures).
  const remote_rider* described = kind == LINEUP_NETWORK || (kind == LINEUP_LOCAL && network) ? &remote_riders[slot] : nullptr;
  // An empty text becomes null, which is how no texture is passed to bike_create.
  auto texture = [](const char* t) { return t && t[0] ? t : nullptr; };
  if (described) {
    control = kind == LINEUP_LOCAL ? RIDER_LOCAL : RIDER_REMOTE;
    number = described->number;
    bike_name = described->bike;
    textures[0] = texture(described->riding_gear);
    textures[1] = texture(described->helmet);
    textures[2] = texture(described->bike_graphics);
    textures[3] = texture(described->wheel_graphics);
  } else if (kind == LINEUP_LOCAL) {
    control = RIDER_LOCAL;
    number = rider_settings.number.text;
    bike_name = settings_bike_options[settings_bike_option()];
    settings_local_rider_textures(textures);
  } else if (kind == LINEUP_ROBOT || kind == LINEUP_ROBOT_125 || kind == LINEUP_ROBOT_250 ||
             kind >= LINEUP_BUILTIN_ROBOT) {
    // Must come before the roster row is read, as it may swap another row into this robot's entry.
    // A plain robot takes the shuffled row as it is.
    if (kind != LINEUP_ROBOT) pick_robot(*robots, kind);
    const robot_roster_entry& r = robot_roster[robot_order[robot_entry(*robots)]];
    control = RIDER_ROBOT;
    number = r.number;
    bike_name = r.bike;
    textures[0] = r.riding_gear;
    textures[1] = r.helmet;
    textures[2] = r.bike_graphics;
    textures[3] = r.wheel_graphics;
  } else if (kind == LINEUP_EMPTY_OR_REPLAY && (recorded = replay_next_rider(&replay_rider)) != nullptr) {
    number = recorded->number;
    bike_name = recorded->bike;
    textures[0] = recorded->riding_gear;
    textures[1] = recorded->helmet;
    textures[2] = recorded->bike_graphics;
    textures[3] = recorded->wheel_graphics;
  } else {
    // Nobody rides in the slot: it stays empty.
    rider_controls[slot] = RIDER_REMOTE;
    return 0;
  }
  // Set before the bike is created, and put back to RIDER_REMOTE if that fails.
  rider_controls[slot] = control;
  bike* b = bike_create(race_bike_alias(bike_name), slot, number, textures[0], textures[1], textures[2], textures[3]);
  if (!b) {
    rider_controls[slot] = RIDER_REMOTE;
    return 0;
  }
  rider_bikes[slot] = b;
  esound_create(&engine_sounds[slot], b, nullptr);
  // Bound once the bike exists, so a recorded rider whose bike failed is never tied to an empty
  // slot.
  if (recorded) replay_bind_rider(replay_rider, slot);
  // The start place is normally the slot number. In a server race the local rider takes
  // network_rider_count as its index, or own_slot while that count is still NO_SLOT.
  int s = slot;
  if (control == RIDER_LOCAL && network) s = network_rider_count != NO_SLOT ? network_rider_count : own_slot;
  race_start_place p = race_start_position(s);
  // Out of the way until their first states pose them.
  if (kind == LINEUP_NETWORK) p = {25.0f + 25.0f * slot, 25.0f, 0.0f};
  race_place_bike(b, p.x, p.z, p.heading);
  if (control == RIDER_LOCAL) {
    // Read after placement, so it holds the frame's position with the lift included rather than
    // the start place asked for.
    const dReal* q = dBodyGetPosition(bike_frame_body(b));
    for (int k = 0; k < 3; k++) local_start_position[k] = (float)q[k];
    false_start_ticks = 0;
  }
  // Network and replay bikes are disabled here, while local and robot bikes are enabled.
  if (control == RIDER_REMOTE)
    bike_disable(b);
  else
    bike_enable(b);
  if (control == RIDER_ROBOT) {
    // Reads the same entry as above, because robots is raised last. A robot whose bike failed does
    // not use up its entry.
    const robot_roster_entry& r = robot_roster[robot_order[robot_entry(*robots)]];
    robot_set_personality(b, practice_mode ? "tester" : r.personality);
    (*robots)++;
  }
  return 1;
}

int race_start(const int* lineup, int play_replay, int record, double race_time, int laps, int skill) {
  // Runs while the race just ended still has its classification and clock, which are cleared
  // further down.
  race_update_series();
  loading_screen("Resetting...");
  // The seed is the old race's tick, so this has to happen before current_tick is set to 0.
  race_shuffle_robot_order((uint32_t)current_tick);

  loading_screen("Remembering lines...");
  if (current_track) {
    // Saves under the level the old lines were loaded with. lines_skill takes the new level
    // further down, so moving this later would write them to the wrong name.
    if (lines_skill >= 0 && lines_skill < 3) race_save_riding_lines(lines_file_names[lines_skill]);
    empty_riding_lines();
    replay_close_playback();
  }
  replay_finish_recording();
  // Keeps riders left over from an earlier replay out of race_working_lineup below.
  replay_riders_left = 0;

  loading_screen("Cleaning up...");
  norl_log("Deallocating bikes\n");
  for (int i = 0; i < RIDER_SLOTS; i++) {
    free_slot(i);
    rider_controls[i] = RIDER_REMOTE;
  }
  classification_count = 0;
  final_classification_count = 0;
  norl_log("Finished deallocating bikes\n");

  // Decided by the address of the lineup and not its contents: a copy of net_lineup would start an
  // offline race.
  const int network = lineup == net_lineup;
  current_tick = 0;
  // race_time is already in ticks. Zero, negative, infinite or NaN values give 0, and so does
  // anything below 1; 0 means a lap race. The upper limit keeps the cast within int.
  race_time_ticks = std::isfinite(race_time) && race_time > 0 ? (race_time < 1e9 ? (int)race_time : 1000000000) : 0;
  race_laps = laps < 0 ? 0 : laps;
  race_reference_ticks = 640;
  // Continues the generator seeded by the shuffle. In a server race gate_drop_tick is left as it
  // is.
  if (!network) gate_drop_tick = race_gate_drop_from(mt_next());
  time_trial_mode = lineup == nullptr;

  const char* wanted = nullptr;
  // A replay that opens decides the track. If it does not open, the choice falls through to the
  // server's track or the selected one.
  if (play_replay && replay_open_playback()) {
    wanted = replay_playing_header.track;
  } else if (network) {
    int i = track_index(net_track_name);
    wanted = i >= 0 ? track_folders[i] : nullptr;
  } else if (selected_track >= 0 && selected_track < track_count) {
    wanted = track_folders[selected_track];
  }
  // The screen gives these no message; the log says why nothing started.
  if (!wanted) {
    norl_log("Can't start a race: no track is selected\n");
    return 0;
  }
  // Looked up again even for names taken from track_folders, because a replay's track name may not
  // be among the known tracks.
  int index = track_index(wanted);
  if (index < 0) {
    norl_log("Can't start a race: \"%.200s\" is not a known track\n", wanted);
    return 0;
  }
  // Loads when the track differs, when a reload was forced, or in a server race when the terrain's
  // heights have changed since loading. Otherwise the loaded track is kept, offline with its
  // changed ground.
  if (!current_track || strcmp(current_track, wanted) != 0 ||
      (network && current_terrain && current_terrain->heights_changed) || force_track_reload) {
    force_track_reload = 0;
    if (current_track) track_free();
    tex_generation++;
    model_generation++;
    // Restarted with a new track, so the figure printed below counts from this load. When the
    // track is kept, it goes on from its earlier value.
    tex_memory_bytes = 0;
    // Points at the entry in track_folders and not at wanted, which may lie in the replay's header
    // and change with the next playback.
    current_track = track_folders[index];
    if (!track_load()) return 0;
  }
  // No digging online, whether or not the track was loaded again: the
  // terrain must stay the server's. Offline the same terrain digs again.
  if (current_terrain) current_terrain->locked = network;

  int working[RIDER_SLOTS];
  if (!lineup) {
    // 0 means no lap time yet, so a new time trial shows none from the one before.
    time_trial_best_lap = time_trial_last_lap = 0;
    current_tick = 38400;
  }
  // Comes after playback has been opened, since the rule depends on whether replay riders are
  // left.
  viewed_rider = race_working_lineup(lineup, replay_riders_left, viewed_rider, working);

  // Clamped to the three line files, so 5 becomes 2. The next race start saves the lines under
  // this level.
  lines_skill = skill < 0 ? 0 : (skill > 2 ? 2 : skill);
  riding_lines_load(lines_file_names[lines_skill]);
  loading_screen("Analyzing lines...");
  // The lines are loaded, thinned and then planned before any bike is created; planning earlier
  // would work on lines that pruning then frees.
  race_prune_crowded_segments();
  robot_plan_lines();
  loading_screen("Loading bikes...");

  int robots = 0;
  for (int i = 0; i < RIDER_SLOTS; i++) create_rider(i, working[i], network, &robots);

  if (record) replay_start_recording();
  roost_empty_pool();
  if (riding_line_table)
    for (int i = 0; i < riding_line_segments * RIDING_LINE_SLOTS; i++) riding_line_table[i].tick_last_picked = -1000000;
  char text[64];
  snprintf(text, sizeof text, "%d MB texture memory used\n", (int)(tex_memory_bytes >> 20));
  msg_print(text);
  tex_purge();
  model_purge();

  if (race_time_ticks == 0) {
    // Rounded up: 5 laps give 3 and 4 laps give 2. A timed race leaves both values unset, as its
    // number of laps is not known at the start.
    half_way_lap = (race_laps + 1) / 2;
    final_lap = race_laps;
  } else {
    half_way_lap = final_lap = RACE_NOT_SET;
  }
  for (float& s : gate_bar_swing) s = 1.0f;

  // Needs the bike that the lineup loop created in slot 0, and moves it away from the start gate.
  if (time_trial_mode) race_start_single_rider();
  replay_record_tick();
  replay_play_tick();

  results_final = 0;
  race_update_classification();
  // If the viewed slot got no bike, the view goes to the first classified rider, so the
  // classification has to be updated before this.
  if (viewed_rider < 0 || viewed_rider >= RIDER_SLOTS || !rider_bikes[viewed_rider])
    if (classification_count > 0) viewed_rider = classification[0].slot;
  // Drops the contacts left by the last placement try, so that the first physics step does not act
  // on them.
  physics_empty_joints();

  if (viewed_rider >= 0 && viewed_rider < RIDER_SLOTS && rider_bikes[viewed_rider]) {
    // Settings go to the local bike alone. race_working_lineup makes the local rider the viewed
    // one whenever there is one, so checking the viewed slot is enough.
    if (rider_controls[viewed_rider] == RIDER_LOCAL) race_apply_bike_setup(rider_bikes[viewed_rider]);
    const dReal* p = dBodyGetPosition(bike_frame_body(rider_bikes[viewed_rider]));
    free_camera_position[0] = (float)p[0];
    free_camera_position[1] = (float)p[1] + 5;
    free_camera_position[2] = (float)p[2];
  }
  return 1;
}

// Keeps the rider in slot 0, frees every other slot, and ends playback and recording. The bike is
// then put at the next to last gate of the first lap, so that a short run leads into a timed lap.
// With no bike or no usable course it returns with the bike where it was.
void race_start_single_rider() {
  replay_close_playback();
  replay_finish_recording();
  replay_riders_left = 0;
  for (int i = 1; i < RIDER_SLOTS; i++) {
    free_slot(i);
    rider_controls[i] = RIDER_REMOTE;
  }
  bike* b = rider_bikes[0];
  if (!b || !checkpoints || checkpoint_count <= 0 || !gate_sequence) return;
  const int F = first_lap_count, N = normal_lap_count;
  // With 12 gates in the first lap k is 10: gates 0 to 9 count as passed and the bike stands at
  // entry 10. A first lap of one or two gates gives 0.
  int k = F - 2 > 0 ? F - 2 : 0;
  int sequence_index = k;
  // k reaches F only when the first lap has no gates; the index then comes from the normal lap,
  // which must not be empty because it is the divisor.
  if (k >= F) {
    if (N <= 0) return;
    sequence_index = F + (k - F) % N;
  }
  int entry = gate_sequence[sequence_index];
  // An entry may carry TRACK_GATE_MARK added to its checkpoint index; it is taken off before the
  // range check.
  if (entry >= TRACK_GATE_MARK) entry -= TRACK_GATE_MARK;
  if (entry < 0 || entry >= checkpoint_count) return;
  const checkpoint& c = checkpoints[entry];
  // The heading comes from the negated gate direction: direction (0, 0, -1) gives heading 0, and
  // (1, 0, 0) gives minus a quarter turn.
  race_place_bike(b, c.position[0], c.position[2], std::atan2(-c.direction[0], -c.direction[2]));
  physics_empty_joints();
  // Must agree with the place chosen above, or progress and position would disagree. The best lap
  // is kept while the last lap is cleared, so a restart does not lose the record.
  race_set_gates_passed(b, k);
  time_trial_last_lap = 0;
  race_update_classification();
}

// The Bike Setup, Suspension and Gearing and Advanced Stability settings
// into one bike, in the settings' own units; the setters clamp again.
void race_apply_bike_setup(bike* b) {
  if (!b) return;
  const widget_slider* a = assist_settings.assists;
  const bike_setup_settings_record& s = bike_setup_settings;
  auto v = [](const widget_slider& w) { return (float)w.value; };
  bike_set_leveling(b, v(a[ASSIST_LEVELING]));
  bike_set_roll_damping(b, v(a[ASSIST_ROLL_DAMPING]));
  // The slider is in degrees and the setter takes radians: 45 becomes about 0.785.
  bike_set_roll_limit_angle(b, (float)(a[ASSIST_ROLL_LIMIT_ANGLE].value * M_PI / 180.0));
  bike_set_roll_limit_factor(b, v(a[ASSIST_ROLL_LIMIT_FACTOR]));
  bike_set_steering_damping(b, v(a[ASSIST_STEERING_DAMPING]));
  bike_set_steering_strength(b, v(a[ASSIST_STEERING_STRENGTH]));
  bike_set_max_steering_force(b, v(a[ASSIST_MAX_STEERING_FORCE]));
  // no_arcade_active overrides the player's own setting and forces this off.
  bike_set_arcade(b, no_arcade_active ? 0 : s.arcade.current);
  bike_set_front_antilock(b, s.front_brake.current);
  bike_set_rear_antilock(b, s.rear_brake.current);
  bike_set_stop_wheelies(b, race_stop_wheelies_mode(s.stop_wheelies.current));
  bike_set_auto_shift(b, s.auto_shift.current);
  bike_set_auto_dab(b, s.auto_dab.current);
  bike_set_direct_steering(b, v(a[ASSIST_DIRECT_STEERING]));
  bike_set_slow_damping_speed(b, v(a[ASSIST_SLOW_DAMPING_SPEED]));
  bike_set_slow_damping_factor(b, v(a[ASSIST_SLOW_DAMPING_FACTOR]));
  bike_set_landing_damping_falloff(b, v(a[ASSIST_LAND_DAMPING_FALLOFF]));
  bike_set_landing_damping_factor(b, v(a[ASSIST_LAND_DAMPING_FACTOR]));
  bike_set_auto_clutch_rpm(b, v(s.auto_clutch_rpms));
  bike_set_front_brake_torque(b, v(s.brake_torque));
  bike_set_rear_brake_torque(b, v(s.rear_brake_torque));
  // Miles per hour to feet per second: 15 on the slider becomes 22.
  bike_set_max_dab_speed(b, (float)(s.max_dab_speed.value * (22.0 / 15.0)));
  bike_set_sprockets(b, v(s.front_sprocket_adjustment), v(s.rear_sprocket_adjustment));
  // Sliders are in percent. The two damping values are shifted by 0.5, so 0, 50 and 100 become
  // 0.5, 1.0 and 1.5; spring rate, preload and oil level are plain fractions, 100 becoming 1.0.
  // The shock below uses the same scales.
  bike_set_fork(b, (float)(s.fork_compression_adjustment.value * 0.01 + 0.5),
                (float)(s.fork_rebound_adjustment.value * 0.01 + 0.5), (float)(s.fork_spring_rate_adjustment.value * 0.01),
                (float)(s.fork_preload_adjustment.value * 0.01), (float)(s.fork_oil_level_adjustment.value * 0.01));
  bike_set_shock(b, (float)(s.shock_compression_adjustment.value * 0.01 + 0.5),
                 (float)(s.shock_rebound_adjustment.value * 0.01 + 0.5),
                 (float)(s.shock_spring_rate_adjustment.value * 0.01), (float)(s.shock_preload_adjustment.value * 0.01));
  bike_set_rider_springs(b, (float)(s.rider_yspring.value * 0.01), (float)(s.rider_zspring.value * 0.01));
  bike_set_rider_damping(b, (float)(s.rider_ydamping.value * 0.01), (float)(s.rider_zdamping.value * 0.01));
  bike_set_rider_mass_distribution(b, v(s.rider_mass_distribution));
}

int race_stop_wheelies_mode(int option) {
  // The option's order on the page differs from the setter's values, so option 1 becomes 3 and
  // option 2 stays 2. Anything out of range counts as No.
  static const int modes[3] = {0, 3, 2};  // No, Yes, Front Only
  return option >= 0 && option < 3 ? modes[option] : 0;
}
