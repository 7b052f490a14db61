// A bike's collisions against the terrain, track objects and other bikes,
// turned into crashes, mishaps and bump timers.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/dynamics_util.h"
#include "bike/physics_guard.h"
#include "bike/shapes.h"
#include "bike/vec3.h"
#include "bike/world_step.h"
#include "platform/norl.h"
#include "track/terrain.h"

using namespace dyn;

namespace {

// Part shapes and their bodies in the order a bike meets another.
struct part {
  int shape;
  int body;
};
const part PARTS[BIKE_BODIES] = {
    {BIKE_SHAPE_FRONT_WHEEL, BIKE_FRONT_WHEEL}, {BIKE_SHAPE_REAR_WHEEL, BIKE_REAR_WHEEL},
    {BIKE_SHAPE_FRAME, BIKE_FRAME},             {BIKE_SHAPE_FORK_UPPER, BIKE_FORK_UPPER},
    {BIKE_SHAPE_FORK_LOWER, BIKE_FORK_LOWER},   {BIKE_SHAPE_SWINGARM, BIKE_SWINGARM},
    {BIKE_SHAPE_RIDER, BIKE_RIDER},
};

// The world poses of a bike's seven bodies, read once for all the tests
// of one collision.
struct poses {
  float p[BIKE_BODIES][3], r[BIKE_BODIES][9];
};

void read_poses(const bike* b, poses* out) {
  for (int i = 0; i < BIKE_BODIES; i++) shape_body_pose(b->bodies[i], out->p[i], out->r[i]);
}

int shape_part(bike* b, const poses& at, int shape_index, int body_index, shape* s, dBodyID body,
               const float position[3], const float rotation[9], int force) {
  shape* mine = b->part_shapes[shape_index];
  if (!mine) return 0;
  return shape_collide_shapes(mine, b->bodies[body_index], at.p[body_index], at.r[body_index], s, body, position,
                              rotation, force);
}

int collide_shape_posed(bike* b, const poses& at, shape* s, dBodyID body, const float position[3],
                        const float rotation[9], int force, int skip_front) {
  if (!s) return 0;
  int bits = 0;
  if (!skip_front && shape_collide_wheel(s, body, position, rotation, &b->front_wheel, force)) bits |= 1 << 1;
  if (shape_collide_wheel(s, body, position, rotation, &b->rear_wheel, force)) bits |= 1 << 2;
  if (shape_part(b, at, BIKE_SHAPE_FRAME, BIKE_FRAME, s, body, position, rotation, force)) bits |= 1 << 0;
  if (!skip_front) {
    if (shape_part(b, at, BIKE_SHAPE_FORK_UPPER, BIKE_FORK_UPPER, s, body, position, rotation, force))
      bits |= 1 << 3;
    if (shape_part(b, at, BIKE_SHAPE_FORK_LOWER, BIKE_FORK_LOWER, s, body, position, rotation, force))
      bits |= 1 << 4;
  }
  if (shape_part(b, at, BIKE_SHAPE_SWINGARM, BIKE_SWINGARM, s, body, position, rotation, force)) bits |= 1 << 5;
  if (shape_part(b, at, BIKE_SHAPE_RIDER, BIKE_RIDER, s, body, position, rotation, force)) bits |= 1 << 6;
  return bits;
}

// The shape of each body, in body order.
const int SHAPE_OF_BODY[BIKE_BODIES] = {BIKE_SHAPE_FRAME,      BIKE_SHAPE_FRONT_WHEEL, BIKE_SHAPE_REAR_WHEEL,
                                        BIKE_SHAPE_FORK_UPPER, BIKE_SHAPE_FORK_LOWER,  BIKE_SHAPE_SWINGARM,
                                        BIKE_SHAPE_RIDER};

// Said in the log when a run of ticks at the bound begins: a bike stuck
// in a pile reaches it every tick.
void object_bound_reached(bike* b) {
  const int begins = b->object_bound_tick != current_tick && b->object_bound_tick != current_tick - 1;
  b->object_bound_tick = current_tick;
  if (begins)
    norl_log("Bike %s: more track objects in reach than one tick meets (%lld sphere pairs, %d contacts)\n",
             b->number, (long long)b->object_pairs, b->object_contacts);
}

}  // namespace

// Each body's distance plus its shape's bounding radius (a wheel's torus
// counted too).
float bike_reach(const bike* b) {
  float reach = 0;
  float fp[3];
  body_position(b->bodies[BIKE_FRAME], fp);
  for (int i = 0; i < BIKE_BODIES; i++) {
    float p[3], d[3];
    body_position(b->bodies[i], p);
    vec3::sub(d, p, fp);
    float r = shape_radius(b->part_shapes[SHAPE_OF_BODY[i]]);
    if (i == BIKE_FRONT_WHEEL) r = std::fmax(r, b->front_wheel.major_radius + b->front_wheel.tyre_radius);
    if (i == BIKE_REAR_WHEEL) r = std::fmax(r, b->rear_wheel.major_radius + b->rear_wheel.tyre_radius);
    reach = std::fmax(reach, std::sqrt(vec_len2(d)) + r);
  }
  return reach;
}

int bike_collide_track(bike* b) {
  const int hits = bike_collide_track_contacts(b);
  bike_collide_track_after(b, hits);
  return hits;
}

int bike_collide_track_contacts(bike* b) {
  const terrain* t = current_terrain && current_terrain->heights ? current_terrain : nullptr;
  if (!t) {
    b->front_wheel.report.depth = b->rear_wheel.report.depth = 0;
    return 0;
  }
  float friction = 1;
  if (b->flags & BIKE_FLAG_ARCADE)
    friction = 1 - 0.375f * clampf(4 * std::fabs(bike_roll_angle(b->bodies[BIKE_FRAME])) / PI, 0, 1);
  int touched = 0;
  if (contact_add_wheel(t, &b->front_wheel, friction)) touched |= 1;
  if (contact_add_wheel(t, &b->rear_wheel, friction)) touched |= 1;
  const part shapes[5] = {{BIKE_SHAPE_FRAME, BIKE_FRAME},
                          {BIKE_SHAPE_FORK_UPPER, BIKE_FORK_UPPER},
                          {BIKE_SHAPE_FORK_LOWER, BIKE_FORK_LOWER},
                          {BIKE_SHAPE_SWINGARM, BIKE_SWINGARM},
                          {BIKE_SHAPE_RIDER, BIKE_RIDER}};
  for (int i = 0; i < 5; i++) {
    shape* s = b->part_shapes[shapes[i].shape];
    if (!s) continue;
    float p[3], r[9];
    dBodyID body = b->bodies[shapes[i].body];
    shape_body_pose(body, p, r);
    if (shape_collide_terrain(s, body, p, r, t)) touched |= 2 << i;
  }
  return touched;
}

// Bit 0: a wheel; bits 1 .. 5: frame, fork upper, fork lower, swingarm, rider.
void bike_collide_track_after(bike* b, int hits) {
  dBodyID rider = b->bodies[BIKE_RIDER];
  if ((hits & 32) && dBodyGetRotation(rider)[5] < 0 && speed2(rider) > 25 && b->crash_timer < 1 &&
      b->bump_timer >= 0)
    bike_start_crash(b);
  if ((hits & (4 | 8 | 16 | 32)) && b->mishap_state == 0) b->mishap_state = 1;
}

int bike_collide_shape(bike* b, shape* s, dBodyID body, const float position[3], const float rotation[9], int force,
                       int skip_front) {
  if (!s) return 0;
  poses at;
  read_poses(b, &at);
  return collide_shape_posed(b, at, s, body, position, rotation, force, skip_front);
}

int bike_collide_object(bike* b, shape* s, dBodyID body, const float position[3], const float rotation[9]) {
  if (!s) return 0;
  if (b->object_tick != current_tick) {
    b->object_tick = current_tick;
    b->object_pairs = b->object_contacts = 0;
  }
  // A pile of objects must not stall the tick: past the bound on the
  // sphere pairs the rest of the tick's objects are not met (the first
  // counts like the others), and past the bound on the contacts no more
  // are made.
  const long pairs = bike_object_sphere_pairs(b, s);
  if (b->object_pairs + pairs > BIKE_OBJECT_SPHERE_PAIRS || b->object_contacts >= BIKE_OBJECT_CONTACTS) {
    object_bound_reached(b);
    return 0;
  }
  b->object_pairs += pairs;
  physics_contact_queue made;
  physics_contact_queue* outer = physics_queue_contacts(&made);
  const int bits = bike_collide_shape(b, s, body, position, rotation, 0, 0);
  physics_queue_contacts(outer);
  const size_t room = (size_t)(BIKE_OBJECT_CONTACTS - b->object_contacts);
  if (made.contacts.size() > room) {
    made.contacts.resize(room);
    object_bound_reached(b);
  }
  b->object_contacts += (int)made.contacts.size();
  physics_make_queued_contacts(&made);
  if ((bits & (1 << 6)) && b->crash_timer == 0) {
    float d[3];
    body_velocity(b->bodies[BIKE_RIDER], d);
    if (body) {
      const dReal* v = dBodyGetLinearVel(body);
      for (int i = 0; i < 3; i++) d[i] -= (float)v[i];
    }
    if (vec_len2(d) > 400 && b->bump_timer >= 0) bike_start_crash(b);
  }
  return bits;
}

int bike_object_bound_reached(const bike* b) {
  return b->object_tick == current_tick && b->object_bound_tick == current_tick;
}

long bike_object_sphere_pairs(const bike* b, const shape* s) {
  long per_sphere = 2;  // the tyres
  for (int part : {BIKE_SHAPE_FRAME, BIKE_SHAPE_FORK_UPPER, BIKE_SHAPE_FORK_LOWER, BIKE_SHAPE_SWINGARM,
                   BIKE_SHAPE_RIDER})
    per_sphere += shape_sphere_count(b->part_shapes[part]);
  return per_sphere * shape_sphere_count(s);
}

int bike_collide_remote(bike* b) {
  (void)b;
  return 0;
}

int bike_collide_bikes(bike* a, bike* b, int online) {
  if (!a || !b || a == b) return 0;
  // After the first contact of the tick the contact is a clamped penalty
  // force; online always, since the other bike is posed from the network
  // and not simulated here (a joint would wake and move it).
  const int force = a->last_contact_tick == current_tick || b->last_contact_tick == current_tick || online;
  int bits = 0, F = 0;
  // A bounding pre-test: no part of a can reach b when the frames are
  // farther apart than both bikes' reaches together.
  float pa[3], pb[3];
  body_position(a->bodies[BIKE_FRAME], pa);
  body_position(b->bodies[BIKE_FRAME], pb);
  const float reach_b = bike_reach(b);
  const float reach = bike_reach(a) + reach_b;
  const float dx = pa[0] - pb[0], dy = pa[1] - pb[1], dz = pa[2] - pb[2];
  if (dx * dx + dy * dy + dz * dz > reach * reach) return 0;
  poses at_a, at_b;
  read_poses(a, &at_a);
  read_poses(b, &at_b);
  for (const part& p : PARTS) {
    shape* s = a->part_shapes[p.shape];
    if (!s) continue;
    const int skip = online && (p.body == BIKE_REAR_WHEEL || p.body == BIKE_FRAME || p.body == BIKE_SWINGARM ||
                                p.body == BIKE_RIDER);
    const float* pos = at_a.p[p.body];
    const float* rot = at_a.r[p.body];
    dBodyID body = a->bodies[p.body];
    // The same bound for the part alone: beyond it no part of b can touch
    // it (a little slack against rounding).
    float d[3];
    vec3::sub(d, pos, pb);
    const float part_reach = reach_b + shape_radius(s) + 1.0f / 64;
    if (vec_len2(d) > part_reach * part_reach) continue;
    const int r = collide_shape_posed(b, at_b, s, body, pos, rot, force, skip);
    bits |= r;
    if (r && p.body == BIKE_FRONT_WHEEL) F |= 2;
    if (r && p.body == BIKE_FORK_LOWER) F |= 16;
  }
  if (bits) {
    const int moving_a = speed2(a->bodies[BIKE_FRAME]) >= 25, moving_b = speed2(b->bodies[BIKE_FRAME]) >= 25;
    if (F & bits) {
      if (moving_a) a->bump_timer = std::fmax(a->bump_timer, 192.0f);
      if (moving_b) b->bump_timer = std::fmax(b->bump_timer, 192.0f);
    } else if (F == 0 && (bits & (2 | 16))) {
      if (moving_b) b->bump_timer = std::fmax(b->bump_timer, 256.0f);
      if (a->bump_timer <= 0) a->bump_timer = std::fmin(a->bump_timer, -640.0f);
    } else if (F != 0) {
      if (moving_a) a->bump_timer = std::fmax(a->bump_timer, 256.0f);
      if (b->bump_timer <= 0) b->bump_timer = std::fmin(b->bump_timer, -640.0f);
    }
    for (bike* k : {a, b}) {
      k->last_contact_tick = current_tick;
      for (int& id : k->recent_lines) id = 0;
    }
  }
  return bits;
}


namespace {

// collide_shape_posed's tests without their contacts, first touch ending it.
int touches_posed(const bike* b, const poses& at, const shape* s, const float position[3], const float rotation[9]) {
  if (!s) return 0;
  if (shape_touches_wheel(s, position, rotation, &b->front_wheel)) return 1;
  if (shape_touches_wheel(s, position, rotation, &b->rear_wheel)) return 1;
  for (int shape_index : {BIKE_SHAPE_FRAME, BIKE_SHAPE_FORK_UPPER, BIKE_SHAPE_FORK_LOWER, BIKE_SHAPE_SWINGARM,
                          BIKE_SHAPE_RIDER}) {
    int body_index = 0;
    for (const part& p : PARTS)
      if (p.shape == shape_index) body_index = p.body;
    if (shape_touches_shape(b->part_shapes[shape_index], at.p[body_index], at.r[body_index], s, position, rotation))
      return 1;
  }
  return 0;
}

}  // namespace

namespace {

// The bounds and tests of bike_collide_bikes offline, in the same order,
// on poses and reaches read before.
int pair_touches_posed(const bike* a, const poses& at_a, float reach_a, const bike* b, const poses& at_b,
                       float reach_b) {
  if (!a || !b || a == b) return 0;
  const float* pa = at_a.p[BIKE_FRAME];
  const float* pb = at_b.p[BIKE_FRAME];
  const float reach = reach_a + reach_b;
  const float dx = pa[0] - pb[0], dy = pa[1] - pb[1], dz = pa[2] - pb[2];
  if (dx * dx + dy * dy + dz * dz > reach * reach) return 0;
  for (const part& p : PARTS) {
    const shape* s = a->part_shapes[p.shape];
    if (!s) continue;
    const float* pos = at_a.p[p.body];
    float d[3];
    vec3::sub(d, pos, pb);
    const float part_reach = reach_b + shape_radius(s) + 1.0f / 64;
    if (vec_len2(d) > part_reach * part_reach) continue;
    if (touches_posed(b, at_b, s, pos, at_a.r[p.body])) return 1;
  }
  return 0;
}

}  // namespace

int bike_pair_touches(const bike* a, const bike* b) {
  if (!a || !b || a == b) return 0;
  poses at_a, at_b;
  read_poses(a, &at_a);
  read_poses(b, &at_b);
  return pair_touches_posed(a, at_a, bike_reach(a), b, at_b, bike_reach(b));
}

void bike_collide_pairs(bike* const* list, int n) {
  if (!list || n < 2) return;
  // Sweep along x over each bike's bounding sphere; the candidates are
  // then met in the double loop's order, since a pair's force flag
  // depends on the contacts made before it in the tick.
  struct bound {
    float p[3], reach;
  };
  std::vector<bound> bounds((size_t)n);
  std::vector<poses> at((size_t)n);
  std::vector<int> by_x, unbounded;
  std::vector<std::pair<int, int>> pairs;
  // A little slack so that rounding never drops a pair the exact test
  // in bike_collide_bikes would keep.
  const float SLACK = 1.0f / 64;
  auto low = [&](int i) { return bounds[i].p[0] - bounds[i].reach - SLACK; };
  auto high = [&](int i) { return bounds[i].p[0] + bounds[i].reach + SLACK; };
  for (int i = 0; i < n; i++) {
    body_position(list[i]->bodies[BIKE_FRAME], bounds[i].p);
    bounds[i].reach = bike_reach(list[i]);
    read_poses(list[i], &at[(size_t)i]);
    const int finite = std::isfinite(bounds[i].reach) && std::isfinite(low(i)) && std::isfinite(high(i)) &&
                       std::isfinite(bounds[i].p[1]) && std::isfinite(bounds[i].p[2]);
    (finite ? by_x : unbounded).push_back(i);
  }
  // Bounds that are not finite prove nothing: such a bike meets every other.
  for (int i : unbounded)
    for (int j = 0; j < n; j++)
      if (j != i && (j > i || std::find(unbounded.begin(), unbounded.end(), j) == unbounded.end()))
        pairs.push_back({std::min(i, j), std::max(i, j)});
  std::sort(by_x.begin(), by_x.end(), [&](int a, int b) { return low(a) < low(b); });
  const int m = (int)by_x.size();
  for (int u = 0; u < m; u++) {
    const int i = by_x[u];
    for (int v = u + 1; v < m; v++) {
      const int j = by_x[v];
      if (low(j) > high(i)) break;
      const float r = bounds[i].reach + bounds[j].reach + SLACK;
      float d[3];
      vec3::sub(d, bounds[i].p, bounds[j].p);
      if (vec_len2(d) > r * r) continue;
      pairs.push_back({std::min(i, j), std::max(i, j)});
    }
  }
  std::sort(pairs.begin(), pairs.end());
  // Most pairs near enough to test do not touch, and such a pair changes
  // nothing: the workers find the pairs that touch (the poses do not move
  // before the step), and only those are collided here, in their order,
  // since a pair's contacts depend on the contacts made before it.
  struct finder {
    bike* const* list;
    const std::vector<bound>* bounds;
    const std::vector<poses>* at;
    const std::vector<std::pair<int, int>>* pairs;
    std::vector<char> touching;
  } f = {list, &bounds, &at, &pairs, std::vector<char>(pairs.size(), 1)};
  const int RUN = 8;
  const int runs = ((int)pairs.size() + RUN - 1) / RUN;
  if (runs > 2)
    bike_world_run(
        runs,
        [](int r, void* user) {
          finder& f = *(finder*)user;
          for (size_t k = (size_t)r * RUN; k < std::min(f.pairs->size(), (size_t)(r + 1) * RUN); k++) {
            const int i = (*f.pairs)[k].first, j = (*f.pairs)[k].second;
            f.touching[k] = (char)pair_touches_posed(f.list[i], (*f.at)[(size_t)i], (*f.bounds)[(size_t)i].reach,
                                                     f.list[j], (*f.at)[(size_t)j], (*f.bounds)[(size_t)j].reach);
          }
        },
        &f, 2);
  for (size_t k = 0; k < pairs.size(); k++)
    if (f.touching[k]) bike_collide_bikes(list[pairs[k].first], list[pairs[k].second], 0);
}
