// Crashes: the triggers, the ropes that hold the rider near the bike and
// pull him back, the crashed legs, and the dab step.
#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/bike_draw.h"
#include "bike/contacts.h"
#include "bike/dynamics_util.h"
#include "bike/race_calls.h"
#include "bike/shapes.h"
#include "bike/vec3.h"
#include "track/terrain.h"
#include "track/track.h"

using namespace dyn;

namespace {

// A crash lasts at least this many ticks: bike_step_crash counts down only while the rider is
// slow. A timer still equal to it means he hasn't slowed yet, which switches on the hip rope and
// holds back the pull to the bike.
const int CRASH_TICKS = 512;

// C++ remainders take the sign of the dividend; this folds them into 0..m-1 for a positive m, so
// floor_mod(-1, 4) is 3 and stays a valid index.
int floor_mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

// The hugely negative fallback makes the ground clamp of the feet do nothing when there is no
// terrain or the foot's coordinates are not finite.
float terrain_height_at(float x, float z) {
  if (!current_terrain || !current_terrain->heights || !std::isfinite(x) || !std::isfinite(z)) return -1e30f;
  return terrain_height(current_terrain, x, z);
}

// Keeps a foot within the leg's reach of its hip.
void leg_length_limit(const bike* b, bike_foot& foot, const float hip[3], float length) {
  float d[3];
  vec3::sub(d, foot.position, hip);
  const float l = vec3::length(d);
  // Written as negated comparisons so that a NaN length also returns; the second one guards the
  // division below.
  if (!(l >= length) || !(l > 0)) return;
  float u[3];
  vec3::scale(u, d, 1 / l);
  vec3::mad(foot.position, hip, u, length);
  float hv[3];
  point_velocity(b->bodies[BIKE_RIDER], hip, hv);
  // Takes out the whole velocity along the leg relative to the moving hip, inward as well as
  // outward; only the swing around the hip remains.
  const float along = vec3::dot(foot.velocity, u) - vec3::dot(hv, u);
  vec3::mad(foot.velocity, foot.velocity, u, -along);
}

// Keeps a foot on the legs' side of the plane through P with normal n.
void hip_plane_limit(const bike* b, bike_foot& foot, const float P[3], const float n[3]) {
  // n must have unit length, as s is used directly as the distance to move. A foot with s = -2 is
  // moved 2 along n, onto the plane, and then keeps no velocity along n relative to the rider's
  // body there.
  float d[3];
  vec3::sub(d, foot.position, P);
  const float s = vec3::dot(n, d);
  if (!(s < 0)) return;
  vec3::mad(foot.position, foot.position, n, -s);
  float v[3];
  point_velocity(b->bodies[BIKE_RIDER], foot.position, v);
  const float along = vec3::dot(foot.velocity, n) - vec3::dot(v, n);
  vec3::mad(foot.velocity, foot.velocity, n, -along);
}

// The part of the finish pivot's test that the physics step before it
// leaves unchanged (it moves no frame), so that it can be asked first.
int finish_pivot_possible(float v2, float aroll) {
  // v2 is a squared speed, so the limit is 5; the roll must lie between 22.5 and 63 degrees.
  return v2 < 25 && aroll > PI / 8 && aroll < 1.0995574f && checkpoint_count > 0;
}

}  // namespace

// Errs towards 1: the gate count, the finish and the flags that bike_step_dab also tests are left
// out here.
int bike_physics_step_reads_race(const bike* b) {
  dBodyID frame = b->bodies[BIKE_FRAME];
  return finish_pivot_possible(speed2(frame), std::fabs(bike_roll_angle(frame)));
}

// Slack up to length r, where it applies nothing; beyond that, only the stretch l - r is passed
// on, acting at a's point along the line to b's.
void bike_soft_rope(dBodyID a, const float point_a[3], dBodyID b, const float point_b[3], float r) {
  float pa[3], pb[3], d[3];
  body_point_world(a, point_a, pa);
  body_point_world(b, point_b, pb);
  vec3::sub(d, pb, pa);
  const float l = vec3::length(d);
  if (!(l > r)) return;
  soft_contact(a, b, pa, d, l - r, 5000, 500);
}

void bike_start_crash(bike* b) {
  // Attaching to no bodies makes the ODE joint inactive without destroying it, so bike_step_crash
  // can attach the same joint again.
  dJointAttach(b->joints[BIKE_RIDER_JOINT], nullptr, nullptr);
  // Where the drawing has them now, a foot put down included, so the feet
  // do not jump as the crash begins.
  bike_foot_positions(b, b->feet[0].position, nullptr, b->feet[1].position, nullptr);
  for (bike_foot& f : b->feet) point_velocity(b->bodies[BIKE_RIDER], f.position, f.velocity);
  b->crash_timer = CRASH_TICKS;
}

void bike_check_crash(bike* b) {
  if (b->crash_timer != 0) return;
  dBodyID rider = b->bodies[BIKE_RIDER], frame = b->bodies[BIKE_FRAME];
  float rv[3], p[3], fv[3], d[3];
  body_velocity(rider, rv);
  body_position(rider, p);
  // The frame's velocity is taken at the rider's position, so a spinning frame counts as well. The
  // trigger is a difference above 31, as 31 squared is 961.
  point_velocity(frame, p, fv);
  vec3::sub(d, rv, fv);
  // A negative bump_timer suppresses both triggers.
  const int may = b->crash_timer < 1 && b->bump_timer >= 0;
  if (vec3::length2(d) > 961 && may) {
    bike_start_crash(b);
    return;
  }
  float a[3];
  vec3::sub(a, rv, b->rider_velocity_samples[floor_mod(current_tick, 4)]);
  // Dividing by four steps turns the velocity change into a mean acceleration. Adding 32 cancels
  // gravity, so free fall reads as zero; the limit is 1376, or 43 times gravity.
  vec3::scale(a, a, 0.25f / H);
  a[1] += 32;
  if (vec3::length2(a) > 1893376 && may) bike_start_crash(b);
}

void bike_step_crash(bike* b) {
  if (b->crash_timer <= 0) return;
  const bike_model& m = b->model;
  dBodyID rider = b->bodies[BIKE_RIDER], frame = b->bodies[BIKE_FRAME], fork = b->bodies[BIKE_FORK_UPPER];
  // At a speed of 2 or more the ropes and collisions act and the timer stands still; below that,
  // it counts down.
  if (speed2(rider) >= 4) {
    const float r = (m.upper_arm + m.forearm) * 0.875f;
    bike_soft_rope(rider, m.shoulders[0], fork, m.grips[0], r);
    bike_soft_rope(rider, m.shoulders[1], fork, m.grips[1], r);
    // Acts only until the first slow tick, since the timer never returns to its start value during
    // the crash.
    if (b->crash_timer == CRASH_TICKS) {
      const float hip[3] = {0, m.hips[0][1], m.hips[0][2]};
      const float grip[3] = {0, m.grips[0][1], m.grips[0][2] + 10};
      bike_soft_rope(rider, hip, fork, grip, 8);
    }
    shape* rs = b->part_shapes[BIKE_SHAPE_RIDER];
    if (rs) {
      float rp[3], rr[9];
      shape_body_pose(rider, rp, rr);
      const int others[2][2] = {{BIKE_SHAPE_FRAME, BIKE_FRAME}, {BIKE_SHAPE_FORK_UPPER, BIKE_FORK_UPPER}};
      for (const auto& o : others) {
        shape* s = b->part_shapes[o[0]];
        if (!s) continue;
        float op[3], orot[9];
        shape_body_pose(b->bodies[o[1]], op, orot);
        shape_collide_shapes(rs, rider, rp, rr, s, b->bodies[o[1]], op, orot, 0);
      }
    }
  } else {
    b->crash_timer--;
  }
  if (b->crash_timer < CRASH_TICKS) bike_pull_rider_back(b);
  // The pose has to be set before the joint is attached and placed, because ODE stores anchors
  // relative to where the bodies are at that moment.
  if (b->crash_timer == 0) {
    float rest[3], p[3];
    vec3::sub(rest, m.rider_position, m.frame_position);
    body_point_world(frame, rest, p);
    physics_set_position(rider, p[0], p[1], p[2]);
    physics_set_rotation(rider, dBodyGetRotation(frame));
    dJointAttach(b->joints[BIKE_RIDER_JOINT], rider, frame);
    bike_place_rider_joint(b);
  }
}

void bike_pull_rider_back(bike* b) {
  const bike_model& m = b->model;
  dBodyID rider = b->bodies[BIKE_RIDER], frame = b->bodies[BIKE_FRAME];
  // The slack shrinks as the timer runs: 5 at 512, 2.5 at 320, and 0 from 128 down, where the
  // rider is drawn fully to his rest place.
  const float s = 5 * clampf((float)(b->crash_timer - 128) / 384, 0, 1);
  float o[3];
  vec3::sub(o, m.rider_position, m.frame_position);
  // Three points not in one line, so the ropes restore the rider's orientation as well as his
  // position.
  const float offsets[3][3] = {{0, 0, 0}, {-5, 10, 0}, {5, 10, 0}};
  for (const auto& off : offsets) {
    float fp[3];
    vec3::add(fp, o, off);
    bike_soft_rope(frame, fp, rider, off, s);
  }
  if (b->crash_timer <= 319) {
    const int side = bike_roll_angle(frame) < 0 ? 0 : 1;
    const float* peg = m.foot_pegs[side];
    const float local[3] = {peg[0], peg[1] + 3, peg[2] + 1};
    float target[3], d[3];
    body_point_world(frame, local, target);
    bike_foot& foot = b->feet[side];
    vec3::sub(d, target, foot.position);
    if (vec3::length2(d) > 0) {
      // The speed is 4 beyond a distance of 1/32 and falls in proportion inside it, so the foot
      // settles without overshooting: at 1/64 it is 2. Only the velocity is set;
      // bike_step_crashed_legs moves the foot.
      vec3::scale(d, d, 32);
      const float l = vec3::length(d);
      if (l > 1) vec3::scale(d, d, 1 / l);
      if (vec3::finite(d)) vec3::scale(foot.velocity, d, 4);
    }
  }
}

void bike_step_crashed_legs(bike* b) {
  float& blend = b->controls.foot_down;
  // During a crash bike_step_dab adds 8 * H, so with both run each tick the blend still rises, by
  // 4 * H.
  blend = std::fmax(0.0f, blend - 4 * H);
  if (!b->crash_timer) return;
  const bike_model& m = b->model;
  dBodyID rider = b->bodies[BIKE_RIDER];
  for (bike_foot& f : b->feet) vec3::mad(f.position, f.position, f.velocity, H);
  float hips[2][3], n[3], P[3];
  body_point_world(rider, m.hips[0], hips[0]);
  body_point_world(rider, m.hips[1], hips[1]);
  const float leg = m.thigh + m.shin;
  dVector3 down;
  dBodyVectorToWorld(rider, 0, -1, 0, down);
  vec3::set(n, (float)down[0], (float)down[1], (float)down[2]);
  // The plane lies one unit below the first hip in the rider's own frame, so it turns with him and
  // keeps the feet from folding up past his hips.
  vec3::add(P, hips[0], n);
  for (int i = 0; i < 2; i++) {
    bike_foot& f = b->feet[i];
    f.velocity[1] -= 32 * H;
    const float g = terrain_height_at(f.position[0], f.position[2]);
    if (f.position[1] < g + 0.25f) {
      f.position[1] = g + 0.25f;
      vec3::set(f.velocity, 0, 0, 0);
    }
    // Damping of one sixteenth per tick, applied before the limits so that they have the last word
    // on the velocity.
    vec3::scale(f.velocity, f.velocity, 0.9375f);
    leg_length_limit(b, f, hips[i], leg);
    hip_plane_limit(b, f, P, n);
    // A foot is only drawn and touched by the physics; a lost value
    // starts again at the hip.
    if (!vec3::finite(f.position) || !vec3::finite(f.velocity)) {
      vec3::copy(f.position, hips[i]);
      vec3::set(f.velocity, 0, 0, 0);
    }
  }
}

void bike_step_dab(bike* b) {
  float& blend = b->controls.foot_down;
  if (b->crash_timer) {
    blend = std::fmin(1.0f, blend + 8 * H);
    return;
  }
  if (b->controls.dab == 0) return;
  dBodyID frame = b->bodies[BIKE_FRAME], rider = b->bodies[BIKE_RIDER];
  const terrain* t = current_terrain && current_terrain->heights ? current_terrain : nullptr;
  // With the front wheel in the air, a dab needs ground within reach of the rider: a sphere around
  // him, slightly larger than his model height, must touch the terrain.
  if (!touches(b->front_wheel)) {
    if (!t) return;
    float c[3], point[3], normal[3], depth;
    body_position(rider, c);
    if (!contact_sphere_grid(t, c, b->model.rider_position[1] + 1, point, normal, &depth)) return;
  }
  const float v2 = speed2(frame);
  const float mds = b->setup.max_dab_speed;
  const float limit = b->bump_timer <= -512 ? std::fmax(mds, 75.0f) : mds;
  if (!(v2 <= limit * limit)) return;
  const float roll = bike_roll_angle(frame);
  const float aroll = std::fabs(roll);
  // Above a speed of 15 the foot goes down only with both wheels on the ground and a lean of at
  // least 33.75 degrees.
  if (v2 > 225 && !(touches(b->front_wheel) && touches(b->rear_wheel) && aroll >= 0.5890486f)) return;
  blend = std::fmin(1.0f, blend + 8 * H);
  // From here on forces are applied; these cases get only the foot's movement.
  if ((b->flags & BIKE_FLAG_ARCADE) || b->bump_timer > 0) return;

  const float total_mass = b->total_mass;
  // A bike that has crossed the line after the leader's finish is done:
  // marked finished here, it pivots toward no further point.
  if (finish_pivot_possible(v2, aroll) && b->gates_passed >= 1 &&
      !b->finished && !race_is_finished(b) && (b->flags & BIKE_FLAG_AUTO_DAB) && b->controls.back_up <= 0.125f) {
    float target[3];
    float z[3];
    body_axis(frame, 2, z);
    float g = z[0], hh = z[2];
    const float l2 = g * g + hh * hh;
    // With the frame's z axis almost vertical there is no usable heading, and the division below
    // would blow up.
    if (l2 > 1.0f / 1024 && robot_guide_point(b, target, 0)) {
      const float l = std::sqrt(l2);
      g /= l, hh /= l;
      float p[3];
      body_position(frame, p);
      const float dx = target[0] - p[0], dz = target[2] - p[2];
      // The motor turns the frame's -z side towards the target, so a negative v means it lies
      // ahead and w is the sideways offset.
      const float v = dx * g + dz * hh, w = dx * hh - dz * g;
      const float C = b->bump_timer < 0 ? PI : PI / 2;
      const float speed = w >= 0 ? -C : C;
      const float L = total_mass * 320;
      const float up[3] = {0, 1, 0};
      if (v >= 0 || std::fabs(w) >= -v / 4) {
        world_motor(frame, up, speed, L);
        if (touches(b->front_wheel)) physics_add_force(b->bodies[BIKE_FRONT_WHEEL], 0, total_mass * 32, 0);
        if (touches(b->rear_wheel)) physics_add_force(b->bodies[BIKE_REAR_WHEEL], 0, total_mass * 32, 0);
        return;
      }
      // Nearly lined up, the motor weakens with the offset: v = -20 and w = 2 give 0.4 of L, and w
      // = 5 would give all of it, matching the branch above. This case goes on to the lean support
      // below.
      world_motor(frame, up, speed, std::fabs(4 * w / v) * L);
    }
  }

  float w[3];
  own_angular_velocity(frame, w);
  const float wz = w[2];
  // m is the roll rate wanted back towards upright, faded out near upright. u stays 0 once the
  // bike already rolls that fast, so the support never adds to a quick recovery.
  float m = roll >= 0 ? -PI / 8 : PI / 8;
  if ((b->flags & BIKE_FLAG_AUTO_DAB) && b->bump_timer < 0) m *= 3;
  if (aroll < PI / 16) m *= aroll * 16 / PI;
  float u = 0;
  if (m > 0 && m > wz)
    u = -400;
  else if (m < 0 && m < wz)
    u = 400;
  if (aroll < PI / 32) u *= aroll * 32 / PI;
  const float A = lean_follow_angle(v2, b->setup.roll_limit_angle, mds, 32) * 1.25f;
  const float s = m >= 0 ? -b->controls.steer : b->controls.steer;
  const float K = clampf(2 * (s - 0.5f), 0, 1);
  const float N = clampf((aroll - A) / 0.25f, 0, 1);
  // Either a lean 0.25 beyond A or full steer of the matching sign gives the whole force; partial
  // ones combine, so N = 0.5 and K = 0.5 give 0.75 of u, or 300.
  const float P = u * (N + K * (1 - N));
  if (P == 0 || !std::isfinite(P)) return;
  float y[3];
  body_axis(frame, 1, y);
  const float at_local[3] = {0, 4, 0};
  float at[3];
  body_point_world(frame, at_local, at);
  const double pos[3] = {at[0], at[1], at[2]};
  // Within about 45 degrees of upright the push is mostly sideways, above the frame's origin: P =
  // -400 at height 4 gives a torque of +1600 about z, the sign of m. Further over, a plain lift of
  // the full size replaces it.
  if (y[1] >= 0.707f) {
    const double up[3] = {0, std::fabs(P) / 8, 0};
    physics_add_force_at_pos(frame, up, pos);
    dVector3 side;
    dBodyVectorToWorld(frame, P, 0, 0, side);
    const double sf[3] = {side[0], side[1], side[2]};
    physics_add_force_at_pos(frame, sf, pos);
  } else {
    const double up[3] = {0, std::fabs(P), 0};
    physics_add_force_at_pos(frame, up, pos);
  }
}
