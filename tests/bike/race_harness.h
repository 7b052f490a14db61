// A headless race: N bikes on the loaded track, stepped in the race tick's
// order (collisions against the track and its objects, bike pairs fastest
// first, roost emission in rotated order, the world step and the emptying
// of the joint group, each bike's physics step, the clods' flight, the tick
// counter), with scripted riders. Used by the bike tests and the physics
// benchmark; needs no display.
#pragma once
#include <ode/ode.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "bike/roost.h"
#include "bike/world_step.h"
#include "game/game.h"
#include "game/net_state.h"
#include "track/terrain.h"
#include "track/track.h"

namespace race_harness {

inline double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The physics world and joint group start-up makes.
inline void open_world() {
  physics_open_world();
}

inline void close_world() {
  physics_close_world();
}

// Finds the tracks of the data folder (once, as start-up does) and loads
// "rabbithill"; 1 on success.
inline int load_starter_track() {
  if (track_count == 0) game_find_tracks();
  current_track = "rabbithill";
  return track_load();
}

// Placement of a new bike: lowered onto the ground at (x, z) with the
// heading, raised in steps until it touches nothing.
inline void place_bike(bike* b, float x, float z, float heading) {
  const terrain* t = current_terrain;
  int i = (int)(x / t->spacing), j = (int)(z / t->spacing);
  i = std::max(0, std::min(t->side - 1, i));
  j = std::max(0, std::min(t->side - 1, j));
  float h = t->heights[j * t->side + i];
  for (int k = 0; k < 400; k++) {
    bike_reset_pose(b);
    bike_rotate(b, 0, 1, 0, heading);
    bike_translate(b, x, h, z);
    h += 0.25f;
    const int touched = bike_collide_track(b);
    dJointGroupEmpty(contact_group);
    if (!touched) break;
  }
}

// The lineup's start places: behind the start gate slots, in rows. Without
// the race's gate bars, which drop out of the way at the start, the bikes
// start that many feet ahead, clear of the gate.
inline void start_place(int s, float* x, float* z, float* heading, float ahead = 16) {
  if (start_gate_count > 0) {
    const start_gate_slot& g = start_gate_slots[s % start_gate_count];
    const int row = s / start_gate_count;
    *heading = g.heading;
    *x = g.x + std::sin(g.heading) * (10 * (row + 0.0625f) - ahead);
    *z = g.z + std::cos(g.heading) * (10 * (row + 0.0625f) - ahead);
  } else {
    const float S = current_terrain->world_size;
    *x = 5.0f * s + S / 2, *z = S / 2, *heading = 0;
  }
}

struct phase_times {
  double track = 0, pairs = 0, roost = 0, world = 0, physics = 0, clods = 0;
  double total() const { return track + pairs + roost + world + physics + clods; }
};

// A scripted rider: sets the bike's controls before each tick.
typedef void (*rider_script)(bike* b, int index, void* user);

struct race {
  std::vector<bike*> bikes;
  phase_times times;
  int timing = 0;
  // 1: the largest island is counted every tick, a diagnostic whose time
  // goes to diagnostic_seconds rather than to the tick's phases.
  int count_islands = 0;
  int largest_island = 0;  // bodies joined by joints in one tick, at most
  double diagnostic_seconds = 0;
  int every_pair = 0;  // 1: bike pairs by the plain double loop, the reference
  int direct_track = 0;  // 1: each bike's track contacts made at once, the reference
  int direct_physics = 0;  // 1: each bike's physics step on this thread in turn, the reference
  // 1: the bikes' worlds are watched: the joints between two bikes held
  // for the step and those made, and bikes moving into a world that has
  // others or out to one of their own.
  int watch_worlds = 0;
  long long pair_joints_held = 0, pair_joints_made = 0;
  int joins = 0, splits = 0;
};

// The bike (index into the race) a body is part of, -1 for none.
inline int bike_of(const race* r, dBodyID body) {
  for (size_t i = 0; i < r->bikes.size(); i++)
    for (dBodyID b : r->bikes[i]->bodies)
      if (b == body) return (int)i;
  return -1;
}

inline int bikes_in(const race* r, dWorldID w) {
  int k = 0;
  for (const bike* b : r->bikes) k += dBodyGetWorld(b->bodies[BIKE_FRAME]) == w;
  return k;
}

// Gathers the bikes before the step, as the step would, and counts.
inline void watch_worlds(race* r) {
  const int n = (int)r->bikes.size();
  std::vector<dWorldID> before;
  for (const bike* b : r->bikes) before.push_back(dBodyGetWorld(b->bodies[BIKE_FRAME]));
  for (const physics_queued_contact& q : physics_held_joints()->contacts)
    if (q.first && q.second && bike_of(r, q.first) != bike_of(r, q.second)) r->pair_joints_held++;
  bike_world_gather(r->bikes.data(), n);
  for (int i = 0; i < n; i++) {
    const bike* b = r->bikes[(size_t)i];
    for (dBodyID body : b->bodies)
      for (int k = 0, c = dBodyGetNumJoints(body); k < c; k++) {
        dJointID j = dBodyGetJoint(body, k);
        // Each joint once, from its first body.
        if (dJointGetBody(j, 0) != body || !dJointGetBody(j, 1)) continue;
        const int other = bike_of(r, dJointGetBody(j, 1));
        if (other >= 0 && other != i) r->pair_joints_made++;
      }
    const dWorldID now = dBodyGetWorld(b->bodies[BIKE_FRAME]);
    if (now == before[(size_t)i]) continue;
    if (bikes_in(r, now) > 1) r->joins++;
    if (bikes_in(r, now) == 1) r->splits++;
  }
}

inline int find(std::vector<int>& p, int i) {
  while (p[i] != i) i = p[i] = p[p[i]];
  return i;
}

// The largest set of bike bodies that the joints of this tick (made or
// held) join into one island of the world step.
inline int largest_island(const race* r) {
  std::vector<dBodyID> bodies;
  for (const bike* b : r->bikes) bodies.insert(bodies.end(), b->bodies, b->bodies + BIKE_BODIES);
  std::vector<int> order(bodies.size()), parent(bodies.size());
  for (size_t i = 0; i < bodies.size(); i++) order[i] = parent[i] = (int)i;
  std::sort(order.begin(), order.end(), [&](int a, int b) { return bodies[a] < bodies[b]; });
  auto index_of = [&](dBodyID body) {
    auto it = std::lower_bound(order.begin(), order.end(), body,
                               [&](int a, dBodyID key) { return bodies[a] < key; });
    return it != order.end() && bodies[*it] == body ? *it : -1;
  };
  for (size_t i = 0; i < bodies.size(); i++)
    for (int k = 0, c = dBodyGetNumJoints(bodies[i]); k < c; k++) {
      dJointID j = dBodyGetJoint(bodies[i], k);
      for (int e = 0; e < 2; e++) {
        const int other = index_of(dJointGetBody(j, e));
        if (other < 0) continue;
        const int pa = find(parent, (int)i), pb = find(parent, other);
        if (pa != pb) parent[pa] = pb;
      }
    }
  // The tick's joints are held until the step makes them.
  for (const physics_queued_contact& q : physics_held_joints()->contacts) {
    const int a = q.first ? index_of(q.first) : -1, b = q.second ? index_of(q.second) : -1;
    if (a < 0 || b < 0) continue;
    const int pa = find(parent, a), pb = find(parent, b);
    if (pa != pb) parent[pa] = pb;
  }
  std::vector<int> sizes(bodies.size(), 0);
  int largest = 0;
  for (size_t i = 0; i < bodies.size(); i++) largest = std::max(largest, ++sizes[find(parent, (int)i)]);
  return largest;
}

inline void add_bikes(race* r, int n, const char* model = "250f") {
  for (int s = 0; s < n; s++) {
    bike* b = bike_create(model, s, "1", nullptr, nullptr, nullptr, nullptr);
    float x, z, a;
    start_place(s, &x, &z, &a);
    place_bike(b, x, z, a);
    r->bikes.push_back(b);
  }
}

inline void free_bikes(race* r) {
  for (bike* b : r->bikes) bike_destroy(b);
  r->bikes.clear();
}

inline int faster_first(const bike* a, const bike* b) {
  const dReal* va = dBodyGetLinearVel(a->bodies[BIKE_FRAME]);
  const dReal* vb = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
  const double sa = va[0] * va[0] + va[1] * va[1] + va[2] * va[2];
  const double sb = vb[0] * vb[0] + vb[1] * vb[1] + vb[2] * vb[2];
  return sa > sb;
}

// One race tick in the race tick's order.
inline void tick(race* r, rider_script script, void* user) {
  const int n = (int)r->bikes.size();
  for (int i = 0; i < n; i++)
    if (script) script(r->bikes[i], i, user);
  bike_world_begin_tick();
  double t0 = r->timing ? now_seconds() : 0, t1;
  auto lap = [&](double* into) {
    if (!r->timing) return;
    t1 = now_seconds();
    *into += t1 - t0;
    t0 = t1;
  };

  if (r->direct_track)
    for (bike* b : r->bikes) track_collide_bike_with_objects(b);
  else
    bike_world_collide_track(r->bikes.data(), n);
  lap(&r->times.track);

  std::vector<bike*> sorted = r->bikes;
  std::stable_sort(sorted.begin(), sorted.end(), faster_first);
  if (r->every_pair) {
    for (int i = 0; i < n; i++)
      for (int j = i + 1; j < n; j++) bike_collide_bikes(sorted[i], sorted[j], 0);
  } else {
    bike_collide_pairs(sorted.data(), n);
  }
  lap(&r->times.pairs);
  if (r->count_islands) {
    const double d0 = now_seconds();
    r->largest_island = std::max(r->largest_island, largest_island(r));
    t0 = now_seconds();  // not a phase of the tick
    r->diagnostic_seconds += t0 - d0;
  }

  for (int i = 0; i < n; i++) roost_emit(r->bikes[(size_t)((current_tick + i) % n + n) % n], 1);
  lap(&r->times.roost);
  if (r->watch_worlds) {
    const double d0 = now_seconds();
    watch_worlds(r);
    t0 = now_seconds();  // not a phase of the tick
    r->diagnostic_seconds += t0 - d0;
  }

  bike_world_step(r->bikes.data(), n);
  lap(&r->times.world);

  if (r->direct_physics) {
    for (bike* b : r->bikes) bike_physics_step(b, 1);
  } else {
    for (bike* b : r->bikes) bike_world_physics_step_later(b, 1);
    bike_world_physics_steps_done();
  }
  lap(&r->times.physics);

  roost_move_clods();
  lap(&r->times.clods);
  current_tick++;
  bike_world_end_tick();
}

// ---- scripted riding

inline float frame_speed(const bike* b) {
  const dReal* v = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
  return (float)std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Heads for the course's checkpoints in order, at the given throttle,
// shifting by itself.
struct course_rider {
  std::vector<int> next;  // per bike: index of the checkpoint it heads for
  float throttle = 1;
  float cruise = 35;  // ft/s; the throttle closes above it
  int steer = 1;  // 0: straight ahead
  // Feet between lanes across the course: each rider keeps the lane of
  // his place across the start gate (7 lanes), so a field spreads over
  // the track instead of aiming at one point. 0: every rider aims at the
  // checkpoints' centres.
  float lane_spacing = 0;
  // With the field given, a rider closes the throttle and brakes while
  // another bike's frame is less than gap feet ahead of his own within
  // his width, instead of riding into it.
  const std::vector<bike*>* field = nullptr;
  float gap = 10;
};

// Another bike close ahead of b, within its width.
inline int blocked_ahead(const bike* b, const std::vector<bike*>& field, float gap) {
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  const dReal* r = dBodyGetRotation(b->bodies[BIKE_FRAME]);
  const float fx = (float)-r[2], fz = (float)-r[10], rx = (float)r[0], rz = (float)r[8];
  for (const bike* o : field) {
    if (o == b) continue;
    const dReal* q = dBodyGetPosition(o->bodies[BIKE_FRAME]);
    const float dx = (float)(q[0] - p[0]), dz = (float)(q[2] - p[2]);
    const float ahead = dx * fx + dz * fz, side = dx * rx + dz * rz;
    if (ahead > 0 && ahead < gap && std::fabs(side) < 2.5f) return 1;
  }
  return 0;
}

// The lane of a rider, -3..3, from his place across the start gate.
inline int start_lane(int index) {
  const int across = start_gate_count > 0 ? start_gate_count : 1;
  return (index % across) * 7 / across - 3;
}

inline float steer_toward(const bike* b, float tx, float tz) {
  const dReal* r = dBodyGetRotation(b->bodies[BIKE_FRAME]);
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  // Forward is -z of the frame, right is +x.
  const float fx = (float)-r[2], fz = (float)-r[10], rx = (float)r[0], rz = (float)r[8];
  const float dx = tx - (float)p[0], dz = tz - (float)p[2];
  const float ahead = dx * fx + dz * fz, right = dx * rx + dz * rz;
  const float e = std::atan2(right, ahead);
  // Lean into the turn (negative roll leans right), steering by how far
  // the lean is from that.
  const float want = -std::max(-0.8f, std::min(0.8f, 1.2f * e));
  const float roll = bike_roll_angle(b->bodies[BIKE_FRAME]);
  return std::max(-0.6f, std::min(0.6f, 1.5f * (roll - want)));
}

inline void ride_course(bike* b, int index, void* user) {
  course_rider* c = (course_rider*)user;
  if ((int)c->next.size() <= index) c->next.resize(index + 1, 0);
  int& k = c->next[index];
  if (checkpoint_count > 0) {
    const checkpoint& g = checkpoints[k % checkpoint_count];
    const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
    const float dx = g.position[0] - (float)p[0], dz = g.position[2] - (float)p[2];
    const dReal* r = dBodyGetRotation(b->bodies[BIKE_FRAME]);
    const float ahead = -(dx * (float)r[2] + dz * (float)r[10]);
    // Reached, or passed close by: head for the next one.
    if (dx * dx + dz * dz < (g.radius + 15) * (g.radius + 15) ||
        (ahead < 0 && dx * dx + dz * dz < 4 * g.radius * g.radius))
      k++;
    const checkpoint& h = checkpoints[k % checkpoint_count];
    // The lane runs across the passage direction.
    const float lane = c->lane_spacing * (float)start_lane(index);
    float ax = -h.direction[2], az = h.direction[0];
    const float al = std::sqrt(ax * ax + az * az);
    if (al > 0) ax /= al, az /= al;
    const float tx = h.position[0] + lane * ax, tz = h.position[2] + lane * az;
    bike_set_steer(b, c->steer ? steer_toward(b, tx, tz) : 0);
  }
  bike_set_auto_shift(b, 1);
  bike_set_auto_dab(b, 1);
  // A rider whose bike lies on its side lets it be picked up first.
  const float roll = bike_roll_angle(b->bodies[BIKE_FRAME]);
  const float v = frame_speed(b);
  const int blocked = c->field && v > 3 && blocked_ahead(b, *c->field, c->gap);
  bike_set_throttle(b, std::fabs(roll) > 0.8f || v > c->cruise || blocked ? 0 : c->throttle);
  bike_set_clutch(b, 1);
  bike_set_front_brake(b, blocked ? 0.5f : 0);
  bike_set_rear_brake(b, v > c->cruise + 10 || blocked ? 0.5f : 0);
}


inline int bike_finite(const bike* b) {
  for (dBodyID body : b->bodies) {
    const dReal* p = dBodyGetPosition(body);
    const dReal* v = dBodyGetLinearVel(body);
    const dReal* w = dBodyGetAngularVel(body);
    for (int k = 0; k < 3; k++)
      if (!std::isfinite(p[k]) || !std::isfinite(v[k]) || !std::isfinite(w[k])) return 0;
  }
  return std::isfinite(b->engine_speed) && std::isfinite(b->engine_angle);
}

// A bike alone, ridden hard from where it stands: full throttle with the
// bars swinging for three seconds, thrown off after two. The farthest its
// frame came from (x, y, z).
inline float ride_hard_and_crash(bike* b, float x, float y, float z) {
  race r;
  r.bikes.push_back(b);
  float farthest = 0;
  for (int t = 0; t < 384; t++) {
    bike_set_throttle(b, 1);
    bike_set_clutch(b, 1);
    bike_set_steer(b, t & 64 ? 1 : -1);
    if (t == 256) bike_start_crash(b);
    tick(&r, nullptr, nullptr);
    const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
    farthest = std::fmax(farthest, (float)std::hypot(p[0] - x, p[1] - y, p[2] - z));
  }
  return farthest;
}

}  // namespace race_harness
