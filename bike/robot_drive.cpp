// Robot driving: following the path, the start gate, target speed, lean,
// grip limit, steering, throttle and brakes, and the recovery when the
// robot makes no progress.
#include <cmath>

#include "bike/bike.h"
#include "bike/race_calls.h"
#include "bike/riding_line.h"
#include "bike/robot_guide.h"
#include "core/shared_state.h"
#include "core/util.h"
#include "platform/norl.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// Rides a robot bike along its path by turning path points into throttle, clutch, brake, steer and
// dab settings. robot_step moves path_position on as points are reached, asks for another line
// near the path's end, then hands over to the start gate, robot_drive or recover. stuck_level
// chooses between the last two: a reached point lowers it by one, and robot_drive takes over again
// at 0. The steering geometry works in the frame of travel from robot_velocity_frame.
// launch_timer, advance_tick, lean_limit_tick and smoothed_throttle live on the bike and carry
// state from one call to the next.
constexpr float PI = 3.14159265358979f;
constexpr int TICKS_PER_SECOND = 128;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Only finite values reach the setters.
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }

int crashed(const bike* b) { return b->crash_timer > 0; }

// U: the low 31 bits of a draw, as 0..1.
float uniform() { return (float)(mt_next() & 0x7fffffffu) * (1.0f / 2147483648.0f); }

float race_clock() { return (float)(current_tick * TICK_SECONDS); }

void frame_position(const bike* b, float out[3]) {
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  for (int k = 0; k < 3; k++) out[k] = (float)p[k];
}

// Body axes of the frame in world coordinates: lateral (local x), up
// (local y) and forward (local -z).
void frame_axes(const bike* b, float lateral[3], float up[3], float forward[3]) {
  const dReal* r = dBodyGetRotation(b->bodies[BIKE_FRAME]);
  // The physics library stores rotations as rows of four values, so r[k * 4 + c] is world
  // component k of local axis c.
  for (int k = 0; k < 3; k++) {
    lateral[k] = (float)r[k * 4 + 0];
    up[k] = (float)r[k * 4 + 1];
    forward[k] = -(float)r[k * 4 + 2];
  }
}

// Gear indices start at 0; a model without a second ratio stays in its first gear.
void second_gear(bike* b) { b->controls.gear = b->model.gear_ratios[1] > 0 ? 1 : 0; }

void set_controls(bike* b, float throttle, float clutch, float front, float rear, float steer, float dab) {
  bike_set_throttle(b, finite(throttle));
  bike_set_clutch(b, finite(clutch));
  bike_set_front_brake(b, finite(front));
  bike_set_rear_brake(b, finite(rear));
  bike_set_steer(b, finite(steer));
  bike_set_dab(b, finite(dab));
}

// Seated at the gate: a foot down, the brakes on, the clutch in.
void seated(bike* b, float throttle) {
  // robot_step turns auto shift on at every call, so it has to be cleared again here while the
  // gear is held.
  b->flags &= (uint8_t)~BIKE_FLAG_AUTO_SHIFT;
  second_gear(b);
  set_controls(b, crashed(b) ? 0 : throttle, 0, 1, 1, 0, crashed(b) ? 0 : 1);
}

// The start sequence; 1 once the launch is over and the robot drives.
int start_gate(bike* b) {
  const float t = race_clock(), G = (float)(gate_drop_tick * TICK_SECONDS),
              ready = (float)(race_reference_ticks * TICK_SECONDS);
  // One timer serves the whole sequence: first the signed end of a blip phase, then the moment to
  // draw a reaction time, then the launch time itself. Zero means not started.
  float& L = b->launch_timer;
  if (L == 0) L = uniform() * 2;
  if (t < ready) {
    // Rev blips: L > 0 is the end of an off phase, L < 0 minus the end of
    // an on phase.
    float throttle = 0;
    if (L > 0) {
      // A blip lasts 0.25 to 0.75 s: begun at t = 3 it may store -3.5, which holds full throttle
      // until 3.5.
      if (t > L) L = -(t + 0.25f + 0.5f * uniform());
    } else if (L < 0) {
      throttle = 1;
      // The pause lasts 2 to 2.5 s but is cut at ready, so no new blip starts after that.
      if (t > -L) L = std::min(t + 2 + 0.5f * uniform(), ready);
    }
    seated(b, throttle);
    return 0;
  }
  // This also catches a negative value left by a blip that was still running when ready came.
  if (L <= ready) L = ready + 0.125f + 0.375f * uniform();
  // An L before the gate drop means no reaction time is drawn yet. The draw puts L at G or later,
  // so it happens once: with G = 30 and a reaction of 0.2 to 0.4 s, L lands between 30.2 and 30.4.
  if (L < G) {
    seated(b, 0);
    if (t >= L) {
      const robot_personality& p = robot_personalities[b->robot_personality];
      L = G + p.reaction_min + (p.reaction_max - p.reaction_min) * uniform();
    }
    return 0;
  }
  if (t < L) {
    seated(b, 1);
    return 0;
  }
  if (t < L + 2) {
    robot_launch(b, t - L);
    return 0;
  }
  return 1;
}

// The sign of a point's speed only marks flight, so the magnitude is the speed to ride.
float path_speed(const bike* b, int i) { return std::fabs(robot_path_point(b, i)->speed); }

// A place of 3.25 lies a quarter of the way from point 3 to point 4. Indices past either end are
// held to the end points, so places beyond the path give its last point.
void path_place(const bike* b, float q, float out[3]) {
  int i = (int)std::floor(q);
  float w = q - (float)i;
  const line_point* p0 = robot_path_point(b, i);
  const line_point* p1 = robot_path_point(b, i + 1);
  out[0] = p0->x + (p1->x - p0->x) * w;
  out[1] = p0->y + (p1->y - p0->y) * w;
  out[2] = p0->z + (p1->z - p0->z) * w;
}

// The first airborne pair of points from i up to 19 on, or -1.
int jump_ahead(const bike* b, int i) {
  const int n = b->robot_path.count;
  // Two airborne points in a row are needed; a single one does not count as a jump.
  for (int j = i; j <= i + 19 && j + 1 < n; j++)
    if (j >= 0 && robot_path_point(b, j)->speed < 0 && robot_path_point(b, j + 1)->speed < 0) return j;
  return -1;
}

}  // namespace

// Whether two boxes (corners in order around each) overlap. Crossing only
// edge k with edge k would never see a bike straight ahead or alongside on
// the same heading (matching edges are parallel), nor one box inside the
// other (no edges cross), so separating axes along each box's two edge
// directions decide instead.
int robot_boxes_touch(const float a[4][2], const float b[4][2]) {
  const float (*boxes[2])[2] = {a, b};
  for (const auto* box : boxes)
    for (int k = 0; k < 2; k++) {
      // Two neighbouring edges per box are enough, as the opposite ones are parallel. The axis
      // needs no unit length because both boxes are measured on the same scale.
      const float ax = box[k + 1][0] - box[k][0], az = box[k + 1][1] - box[k][1];
      float lo[2] = {0, 0}, hi[2] = {0, 0};
      for (int w = 0; w < 2; w++)
        for (int c = 0; c < 4; c++) {
          const float v = boxes[w][c][0] * ax + boxes[w][c][1] * az;
          if (c == 0 || v < lo[w]) lo[w] = v;
          if (c == 0 || v > hi[w]) hi[w] = v;
        }
      if (!(hi[0] >= lo[1] && hi[1] >= lo[0])) return 0;  // NaN counts as apart
    }
  return 1;
}

namespace {

// The first friction value of the ground tile under (x, z).
float ground_friction(const terrain* t, float x, float z) {
  // Tile 0 serves when there is no usable tile map.
  int tile = 0;
  if (t->tile_map && t->size_exp >= 0 && t->size_exp < 16 && t->spacing > 0) {
    const int tiles = 1 << t->size_exp;
    auto index = [&](float c) {
      // A tile is two spacings wide: with spacing 4, c = 37 gives 4.6 and so tile 4. Places off
      // the map take the nearest edge tile, and NaN takes tile 0.
      float u = c / (2 * t->spacing);
      if (!(u > 0)) return 0;
      if (u > (float)(tiles - 1)) return tiles - 1;
      return (int)u;
    };
    tile = t->tile_map[(size_t)index(z) * tiles + index(x)];
  }
  return t->friction_coef[tile][0];
}

// Works in stages by the time since the last reached point: up to 19 s it rides slowly at the
// target, after that it pushes the bike there, and past 40 s it picks another target. The path
// must not be empty, since its count divides; robot_step returns before this when it is.
void recover(bike* b, float speed) {
  const int count = b->robot_path.count;
  if (current_tick - b->advance_tick > 40 * TICKS_PER_SECOND) {
    b->stuck_level = 3;
    // The tick picks the new target: tick 10000 with 300 points gives point 100. Resetting
    // advance_tick starts the riding stage again.
    b->path_position = ((current_tick % count) + count) % count;
    b->advance_tick = current_tick;
  }
  float P[3], lat[3], up[3], fwd[3];
  frame_position(b, P);
  frame_axes(b, lat, up, fwd);
  const line_point* target = robot_path_point(b, b->path_position);
  const float d[3] = {target->x - P[0], target->y - P[1], target->z - P[2]};
  const dReal* av = dBodyGetAngularVel(b->bodies[BIKE_FRAME]);
  const float w[3] = {(float)av[0], (float)av[1], (float)av[2]};
  // Positive in the roll angle's sense: about the frame's z axis, as the physics reads it.
  const float roll_rate = -dot3(w, fwd);
  const float roll = bike_roll_angle(b->bodies[BIKE_FRAME]);

  if (current_tick - b->advance_tick <= 19 * TICKS_PER_SECOND) {
    float target_speed = 15, limit = 0.5f, dab = 0;
    if (speed < 10) {
      dab = 1;
      limit = 1.0f / 6;
      if (std::fabs(roll) > 1.0f / 6) target_speed = 5;
    } else if (speed < 20) {
      // The lean limit grows from 1/6 rad at speed 10 through 1/3 at 15 to 1/2 at 20, joining the
      // fixed limits on both sides.
      limit = (1.0f / 3 + (speed - 10) * 0.1f * 2.0f / 3) * 0.5f;
    }
    // Forward is -z in the frame.
    const float x = dot3(d, lat), z = -dot3(d, fwd);
    float lean;
    // Negative z is ahead. Within 45 degrees of the heading the lean grows with the offset, so x =
    // 2, z = -10 gives -0.1; otherwise it is the full limit toward the target's side.
    if (z < 0 && std::fabs(x) <= -z)
      lean = clampf(-0.5f * x / std::fabs(z), -limit, limit);
    else
      lean = x > 0 ? -limit : limit;
    const int j = jump_ahead(b, (int)robot_path_position(b));
    // Being off line by more than 1 in 4, or fewer than 8 points from a jump, resets the level, so
    // normal driving resumes only after points are reached while lined up.
    if (-z < 4 * std::fabs(x) || (j >= 0 && j - (int)robot_path_position(b) < 8)) b->stuck_level = 3;
    bike_set_dab(b, crashed(b) ? 0 : dab);
    // Steer is twice the roll rate's excess over the wanted rate: upright and steady with a lean
    // of 0.1 wanted, it is 2 * (0 - 0.4) = -0.8, so the bike is steered against the turn to tip it
    // in.
    bike_set_steer(b, finite(clampf(2 * (roll_rate - clampf(4 * (lean - roll), -4, 4)), -1, 1)));
    robot_speed_control(b, speed, target_speed);
    return;
  }
  // Walking the bike toward the target.
  float h = std::sqrt(d[0] * d[0] + d[2] * d[2]);
  float v[3] = {0, 0, 0};
  // A target straight above or below gives no direction to divide by, so the push then aims for
  // standstill.
  if (h > 1e-3f) v[0] = 5 * d[0] / h, v[2] = 5 * d[2] / h;
  bike_push_to_velocity(b->bodies[BIKE_FRAME], 2000, v);
  // Gravity counts as 32 in this code, so this lifts half the bike's weight.
  float lift = 16 * b->model.bike_mass;
  if (std::isfinite(lift)) dBodyAddForce(b->bodies[BIKE_FRAME], 0, lift, 0);
  float head = (float)dJointGetHingeAngle(b->joints[BIKE_STEERING_HEAD]);
  float head_rate = (float)dJointGetHingeAngleRate(b->joints[BIKE_STEERING_HEAD]);
  // The steering head is turned back to centre, with its turning rate as damping.
  set_controls(b, 0, 0, 0, 0, clampf(-(head + head_rate) / 4, -1, 1), crashed(b) ? 0 : 1);
}

}  // namespace

line_point* robot_path_point(const bike* b, int i) {
  const int n = b->robot_path.count;
  if (n <= 0) return nullptr;
  // Callers ask for points such as i + 1 or j + 3 without checking the end; the index is held to
  // the path. Only an empty path gives none, so they need a count above 0 before reading the
  // result.
  i = i < 0 ? 0 : (i >= n ? n - 1 : i);
  return (line_point*)((char*)b->robot_path.data + (size_t)i * b->robot_path.element_size);
}

// Row 0 points level to the right of travel, row 1 is world up and row 2 points backward along the
// velocity. Row 0 is shorter than 1 when the bike climbs or falls. At a standstill the heading is
// taken as -z and the speed as 0.
void robot_velocity_frame(const bike* b, robot_frame* f, float* speed) {
  const dReal* v = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
  float s = (float)std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  float u[3] = {0, 0, -1};
  if (s > 1e-4f && std::isfinite(s)) u[0] = (float)v[0] / s, u[1] = (float)v[1] / s, u[2] = (float)v[2] / s;
  else s = 0;
  f->row[0][0] = -u[2], f->row[0][1] = 0, f->row[0][2] = u[0];
  f->row[1][0] = 0, f->row[1][1] = 1, f->row[1][2] = 0;
  f->row[2][0] = -u[0], f->row[2][1] = -u[1], f->row[2][2] = -u[2];
  if (speed) *speed = s;
}

// Walks back from path_position to the nearest point behind the bike, judged along the frame's
// forward axis. The result is k + 1 plus the passed share of the step: with path_position 7, point
// 4 at -1 and point 5 at 3, it is 5.25.
float robot_path_position(const bike* b) {
  const int n = b->robot_path.count;
  int p = b->path_position > n ? n : b->path_position;
  if (p <= 0) return 0;
  float P[3], lat[3], up[3], fwd[3];
  frame_position(b, P);
  frame_axes(b, lat, up, fwd);
  auto a = [&](int k) {
    const line_point* q = robot_path_point(b, k);
    const float d[3] = {q->x - P[0], q->y - P[1], q->z - P[2]};
    return dot3(d, fwd);
  };
  for (int k = p - 1; k >= 0; k--) {
    const float ak = a(k);
    if (ak >= 0) continue;
    // The point just before the target is already behind, so no step is left to divide.
    if (k == p - 1) return (float)p;
    const float ak1 = a(k + 1);
    return (float)(k + 1) + clampf(-ak / (ak1 - ak), 0, 1);
  }
  if (p == 1) return 0;
  // Every point lies ahead. The path starts with copies of one point, so
  // a(0) may equal a(1): no crossing, the place is 0.
  const float a0 = a(0), a1 = a(1);
  if (!(a0 - a1 > 0)) return 0;
  return clampf(a0 / (a0 - a1), 0, 1);
}

// a and c are offsets to the side, b and d offsets along row 2. That row points backward, so a
// negative b reaches ahead. The pairs run around the box in order, as robot_boxes_touch needs.
void robot_box_corners(float out[4][2], const float centre[3], const robot_frame* f, float a, float b, float c,
                       float d) {
  const float lat[2] = {f->row[0][0], f->row[0][2]}, along[2] = {f->row[2][0], f->row[2][2]};
  const float pairs[4][2] = {{a, b}, {a, d}, {c, d}, {c, b}};
  for (int k = 0; k < 4; k++) {
    out[k][0] = centre[0] + lat[0] * pairs[k][0] + along[0] * pairs[k][1];
    out[k][1] = centre[2] + lat[1] * pairs[k][0] + along[1] * pairs[k][1];
  }
}

float robot_turn_radius(const bike* b, const float aim[3], float circle_offset, const robot_frame* f) {
  float P[3];
  frame_position(b, P);
  const float d[3] = {aim[0] - P[0], aim[1] - P[1], aim[2] - P[2]};
  float x = dot3(d, f->row[0]), z = -dot3(d, f->row[2]);
  // An aim level with the bike or behind it gets the tightest turn, radius 10, toward its side.
  if (!(z > 0)) return x >= 0 ? 10 : -10;
  // Q: the point of the present turning circle toward the aim.
  const float s = std::isfinite(circle_offset) ? circle_offset : 0;
  float cx = x - s, cz = z;
  float len = std::sqrt(cx * cx + cz * cz);
  float qx = s, qz = 0;
  if (len > 1e-6f) qx = s + std::fabs(s) * cx / len, qz = std::fabs(s) * cz / len;
  // The aim is moved to three times its distance from Q. With no offset, an aim of (1, 10) becomes
  // (3, 30), and the radius is 909 / 6 = 151.5 instead of 50.5.
  x += 2 * (x - qx);
  z += 2 * (z - qz);
  // Dead ahead would divide by zero; a tiny x keeps its sign and gives a very large radius.
  if (std::fabs(x) < 1e-6f) x = x < 0 ? -1e-6f : 1e-6f;
  return (x * x + z * z) / (2 * x);
}

float robot_follow_speed(bike* b, float turn_radius, const robot_frame* f, float speed, float target_speed,
                         const bike* other) {
  const float tau = std::min(race_clock() - (float)(gate_drop_tick * TICK_SECONDS), 100.0f);
  // Caution toward other bikes rises from 0 at 3 s after the drop to 1 at 5 s, holds until 20 s
  // and then fades, to 0.5 at 70 s. tau stops at 100, so it does not fall below 0.2.
  const float k = clampf((tau - 3) / 2, 0, 1) * clampf((120 - tau) / 100, 0, 1);
  float P[3], Q[3];
  frame_position(b, P);
  frame_position(other, Q);
  float D[3];
  for (int i = 0; i < 3; i++) D[i] = Q[i] - (P[i] + f->row[0][i] * turn_radius);
  const dReal* ov = dBodyGetLinearVel(other->bodies[BIKE_FRAME]);
  float v[3] = {(float)ov[0], (float)ov[1], (float)ov[2]};
  float dl = std::sqrt(dot3(D, D));
  if (dl > 1e-6f) {
    float along = dot3(v, D) / dl;
    // Motion toward or away from the centre of the present turning circle is taken out, leaving
    // the other bike's speed along the circle.
    for (int i = 0; i < 3; i++) v[i] -= D[i] / dl * along;
  }
  float s2 = dot3(v, f->row[2]) < 0 ? std::sqrt(dot3(v, v)) : 0;
  const float dd[3] = {P[0] - Q[0], P[1] - Q[1], P[2] - Q[2]};
  const float dist = std::sqrt(dot3(dd, dd)), gap = 12 + 8 * k;
  float V = target_speed;
  if (dist >= gap) {
    if (s2 < V) {
      const float e = (speed - s2) / 5;
      // Estimates where braking at 5 per second down to s2 would end: speed 40, s2 20 and dist 51
      // give 160 - 40 - 80 - 51 = -11. With a gap of 12 that is a third into the 3 unit blend, so
      // a target of 50 drops to 40.
      const float x = speed * e - 2.5f * e * e - s2 * e - dist;
      if (x > -gap) {
        V += (s2 - V) * clampf((x + gap) / 3, 0, 1);
        for (int& id : b->recent_lines) id = 0;
      }
    }
  } else {
    // Inside the gap the robot rides no faster than the other bike, and up to a quarter slower at
    // full caution.
    V = std::min(V, s2 * (1 - 0.25f * k));
  }
  return std::isfinite(V) ? V : target_speed;
}

void robot_launch(bike* b, float seconds) {
  // The clutch is let out over a quarter second while the foot comes up by the same amount: 0.1 s
  // gives clutch 0.4 and dab 0.6.
  float a = std::max(0.0f, 4 * seconds);
  if (a >= 0.75f) {
    b->flags |= BIKE_FLAG_AUTO_SHIFT;
    a = std::min(a, 1.0f);
  } else {
    b->flags &= (uint8_t)~BIKE_FLAG_AUTO_SHIFT;
    second_gear(b);
  }
  set_controls(b, crashed(b) ? 0 : 1, a, 0, 0, 0, 1 - a);
}

void robot_speed_control(bike* b, float speed, float target) {
  // With the rear wheel off the ground, throttle and rear brake no longer set the speed but the
  // pitch, through the reaction of the spinning wheel.
  if (b->rear_wheel.report.depth <= 0) {
    bike_set_front_brake(b, 0);
    bike_set_rear_brake(b, 0);
    float lat[3], up[3], fwd[3];
    frame_axes(b, lat, up, fwd);
    const dReal* av = dBodyGetAngularVel(b->bodies[BIKE_FRAME]);
    const float w3[3] = {(float)av[0], (float)av[1], (float)av[2]};
    const float w = dot3(w3, lat);  // nose up positive
    const float front = (float)dBodyGetPosition(b->bodies[BIKE_FRONT_WHEEL])[1];
    const float rear = (float)dBodyGetPosition(b->bodies[BIKE_REAR_WHEEL])[1];
    // Nose up or rising, and not dropping fast: the throttle is shut, and the rear brake pulls the
    // nose down when the front is over 1 unit higher. Otherwise throttle brings the nose up.
    if ((rear <= front || w >= 0) && w >= -PI / 4) {
      bike_set_throttle(b, 0);
      if (front - rear > 1 && w >= -PI / 8) {
        bike_set_clutch(b, 0);
        bike_set_rear_brake(b, 1);
      } else {
        bike_set_clutch(b, 0.125f);
      }
    } else {
      bike_set_throttle(b, crashed(b) ? 0 : 1);
      bike_set_clutch(b, 0.125f);
    }
    return;
  }
  float throttle = 0, brake = 0;
  // For a target of 30, speed 28 gives full throttle, 29.4 gives 0.6 and 30.5 gives brakes at 0.5.
  if (speed < target - 1)
    throttle = 1;
  else if (speed < target)
    throttle = target - speed;
  else
    brake = std::min(1.0f, speed - target);
  float clutch = 1;
  // First gear slips the clutch to keep the engine turning: with shift_down_rpm 4000 it is open at
  // 3000, half in at 3500 and fully in at 4000.
  if (b->controls.gear == 0) {
    const float shift = b->model.shift_down_rpm;
    clutch = clampf((bike_engine_rpm(b) - (shift - 1000)) / 1000, 0, 1);
  }
  bike_set_throttle(b, finite(throttle));
  bike_set_front_brake(b, finite(brake));
  bike_set_rear_brake(b, finite(brake));
  bike_set_clutch(b, finite(clutch));
}

void robot_drive(bike* b) {
  if (current_tick - b->advance_tick > 3 * TICKS_PER_SECOND) {
    // No controls are set on this call; recover takes over at the next one.
    b->stuck_level = 3;
    return;
  }
  robot_frame vf;
  float speed;
  robot_velocity_frame(b, &vf, &speed);
  // Below walking pace a foot goes down, as in recovery and at the path's
  // end: with both feet up a robot crawling in traffic, or coasting to its
  // stop past the finish, topples over (a full gate of robots crashes two
  // to three times as often without it).
  bike_set_dab(b, speed < 5 && !crashed(b) ? 1 : 0);
  float P[3], lat[3], up[3], fwd[3];
  frame_position(b, P);
  frame_axes(b, lat, up, fwd);
  const float roll = bike_roll_angle(b->bodies[BIKE_FRAME]);

  const float q = robot_path_position(b);
  const int i = (int)q;
  // Both speeds lose their flight sign before blending, so a take-off does not pass through zero.
  float V = path_speed(b, i) + (path_speed(b, i + 1) - path_speed(b, i)) * (q - (float)i);

  const int j = jump_ahead(b, i);
  float T = 1000000;
  if (j >= 0) {
    const line_point* pi = robot_path_point(b, i);
    const float d[3] = {pi->x - P[0], pi->y - P[1], pi->z - P[2]};
    // Seconds to the jump, points being a quarter second apart: 4 points on, with point i 10 units
    // away at speed 40, is 1.25 s. T stays at a million when there is no jump.
    T = (float)(j - i) * 0.25f + std::sqrt(dot3(d, d)) / std::max(speed, 1e-3f);
  }

  // Ground load in g; a wheel off the ground carries nothing, whatever its
  // last contact left behind.
  float load = 0;
  if (b->front_wheel.report.depth > 0) load += (float)b->front_wheel.report.feedback.f1[1];
  if (b->rear_wheel.report.depth > 0) load += (float)b->rear_wheel.report.feedback.f1[1];
  const float mass = b->model.bike_mass;
  float G1 = mass > 0 ? load / (32 * mass) - 1 : 1;
  // G1 divides below, so it is held at 1 or more; the negated test also catches NaN. A load of 96
  // * mass gives 2.
  if (!(G1 > 1)) G1 = 1;
  if (!std::isfinite(G1)) G1 = 1;
  float rate_limit = PI / G1;
  // The present turn radius; upright or standing it is held to a million
  // feet with the lean's side.
  float r0 = 1e6f;
  {
    const float tr = std::tan(roll);
    // The radius at which this lean balances, positive to the right: speed 32 with a roll whose
    // tangent is -1 gives 32 when G1 is 1.
    if (std::fabs(tr) > 1e-9f) r0 = -speed * speed / (32 * G1 * tr);
    if (!std::isfinite(r0) || std::fabs(r0) > 1e6f) r0 = roll > 0 ? -1e6f : 1e6f;
  }

  // Other bikes: the nearest touching box ahead.
  {
    float own[4][2];
    const float centre[3] = {P[0], 0, P[2]};
    // The box reaches one second of travel ahead, plus 4 units, and 4 units behind.
    robot_box_corners(own, centre, &vf, -2, -(4 + speed), 2, 4);
    const dReal* v1 = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
    const bike* chosen = nullptr;
    float nearest = 0;
    for (int s = 0; s < RIDER_SLOTS; s++) {
      const bike* o = rider_bikes[s];
      if (!o || o == b) continue;
      robot_frame of;
      float os;
      robot_velocity_frame(o, &of, &os);
      float Q[3];
      frame_position(o, Q);
      const float oc[3] = {Q[0], 0, Q[2]};
      float other[4][2];
      robot_box_corners(other, oc, &of, -2, -(4 + os), 2, 4);
      if (!robot_boxes_touch(own, other)) continue;
      const float d[3] = {Q[0] - P[0], Q[1] - P[1], Q[2] - P[2]};
      const float sum[3] = {-vf.row[2][0] - of.row[2][0], -vf.row[2][1] - of.row[2][1], -vf.row[2][2] - of.row[2][2]};
      // Measured along the sum of both headings, so of two bikes riding the same way only the one
      // behind slows.
      if (!(dot3(d, sum) > 0)) continue;
      const float dist = dot3(d, d);
      if (!chosen || dist < nearest) chosen = o, nearest = dist;
    }
    (void)v1;
    if (chosen) V = robot_follow_speed(b, r0, &vf, speed, V, chosen);
  }

  // Aim point.
  float A[3];
  float f = 1;
  if (b->gates_passed == 0) {
    path_place(b, q + 4, A);
  } else {
    int n = 0;
    for (int k = i + 1; k <= i + 6; k++) {
      const line_point* p = robot_path_point(b, k);
      const float d[3] = {p->x - P[0], p->y - P[1], p->z - P[2]};
      const float ahead = -dot3(d, vf.row[2]), side = dot3(d, vf.row[0]);
      if (!(ahead > 0 && std::fabs(side) <= ahead / 8)) break;
      n++;
    }
    // n counts near points lying almost straight ahead. Up to 3 leave f at 1, while 6 give 14 /
    // 17, which softens the roll response on a straight.
    f = std::min(1.0f, (float)(20 - n) / 17);
    rate_limit *= f;
    // T is below 2 only when a jump was found, so j is valid here. The aim shifts to the bike's
    // place plus the jump's own direction, half way at 1.75 s and fully from 1.5 s, to line the
    // bike up for take-off.
    if (T < 2) {
      const line_point* a3 = robot_path_point(b, i + 3);
      const line_point* j0 = robot_path_point(b, j);
      const line_point* j3 = robot_path_point(b, j + 3);
      const float w = clampf((2 - T) * 2, 0, 1);
      A[0] = a3->x + w * ((P[0] + j3->x - j0->x) - a3->x);
      A[1] = a3->y + w * ((P[1] + j3->y - j0->y) - a3->y);
      A[2] = a3->z + w * ((P[2] + j3->z - j0->z) - a3->z);
    } else {
      path_place(b, q + (n >= 5 && std::fabs(roll) < PI / 8 ? 3 : 2), A);
    }
  }

  // Desired lean.
  const float r = robot_turn_radius(b, A, r0, &vf);
  // The reverse of the r0 formula: the lean that balances the wanted radius at this speed and
  // load.
  float lean = std::atan2(-speed * speed / r, 32 * G1);

  // Grip limit over the path ahead and the front wheel a quarter second on.
  if (current_terrain && current_terrain->heights) {
    const float before = lean;
    auto limit_at = [&](float x, float z) {
      float nrm[3];
      terrain_normal(current_terrain, x, z, nrm);
      const float bank = std::atan2(dot3(nrm, lat), dot3(nrm, up));
      const float g = std::min(std::atan(ground_friction(current_terrain, x, z)), 1.1780972f);
      // mid is the roll at which the bike stands square to the ground there; the friction angle g
      // is the lean allowed to either side of it.
      const float mid = roll - bank;
      if (std::isfinite(mid) && std::isfinite(g)) lean = clampf(lean, mid - g, mid + g);
    };
    // Each clamp can override the one before, so the points run from far to near and the front
    // wheel's spot has the last word.
    for (int k = i + 4; k >= i; k--) {
      const line_point* p = robot_path_point(b, k);
      limit_at(p->x, p->z);
    }
    const dReal* fp = dBodyGetPosition(b->bodies[BIKE_FRONT_WHEEL]);
    const dReal* fv = dBodyGetLinearVel(b->bodies[BIKE_FRONT_WHEEL]);
    limit_at((float)(fp[0] + fv[0] / 4), (float)(fp[2] + fv[2] / 4));
    if (lean != before) {
      // The speed the reduced lean can carry on this radius: a lean of 45 degrees on radius 50
      // with G1 1 gives 40. The stored tick also restrains the throttle below.
      const float limited = std::sqrt(std::tan(std::fabs(lean)) * G1 * std::fabs(r) * 32);
      if (std::isfinite(limited)) V = std::min(V, limited);
      b->lean_limit_tick = current_tick;
    }
  }

  const float* cv = b->front_wheel.report.velocity;
  const float contact_speed = std::sqrt(dot3(cv, cv));
  // Throttle share left by the front wheel's contact velocity: 1 at 0, half at 8, none from 16 up.
  float F = clampf((16 - contact_speed) / 16, 0, 1);
  if (speed < 7.5f) {
    lean = 0;
    F = 1;
  } else if (speed < 10) {
    // Fades between upright crawling and normal leaning: at speed 8.75 w is 0.5, so half the lean
    // counts and F = 0.4 becomes 0.7.
    const float w = (speed - 7.5f) * 0.4f;
    lean *= w;
    F = 1 - w * (1 - F);
  }
  if (T < 3) {
    const float w = clampf((3 - T) / 2, 0, 1);
    F += (1 - F) * w;
    // This comes after the traffic and grip limits and replaces them as the jump nears; from 1 s
    // out the target is the present speed or the path's plus 2, whichever is more. The lean is
    // narrowed to about 0.196 rad by then.
    V += (std::max(speed, path_speed(b, i) + 2) - V) * w;
    const float most = PI / 2 - 1.3744469f * w;
    lean = clampf(lean, -most, most);
    rate_limit += (PI / 8 - rate_limit) * clampf((3 - T) / 3, 0, 1);
  }

  float e = (lean - roll) * 4 * f;
  // Coming back toward upright may go twice as fast as leaning further over.
  if (e * roll < 0) rate_limit *= 2;
  e = clampf(e, -rate_limit, rate_limit);

  const dReal* av = dBodyGetAngularVel(b->bodies[BIKE_FRAME]);
  const float w3[3] = {(float)av[0], (float)av[1], (float)av[2]};
  // The roll rate in the roll angle's own sense, about the frame's z axis:
  // taken about the forward axis its sign turns round and the steer feeds
  // the roll it should damp.
  const float d = e + dot3(w3, fwd);
  // Rate errors up to 0.125 are ignored so the steering does not chatter; an error of 0.2 steers
  // by -0.3.
  const float lean_steer = -4 * (d - clampf(d, -0.125f, 0.125f));
  const float base = bike_steer_servo(b, bike_front_slip_angle(b));
  float steer = base;
  // Lean steering counts fully at contact speed 0 and half at 2; from 4 up, or with the front
  // wheel in the air, the servo alone steers.
  if (b->front_wheel.report.depth > 0) steer = base + (lean_steer - base) * clampf((4 - contact_speed) / 4, 0, 1);
  bike_set_steer(b, finite(clampf(steer, -1, 1)));

  robot_speed_control(b, speed, finite(V));

  // Reads the throttle robot_speed_control has just set, so this must stay after that call.
  const float x = F * b->controls.throttle, previous = b->smoothed_throttle;
  float throttle;
  // For 16 ticks after a grip limit the throttle may drop at once but rise only 1/32 per call;
  // otherwise it may rise at once and falls by 1/32, taking 32 calls from full to shut.
  if (current_tick - b->lean_limit_tick < TICKS_PER_SECOND / 8)
    throttle = clampf(x, 0, previous + 1.0f / 32);
  else
    throttle = clampf(x, previous - 1.0f / 32, 1);
  b->smoothed_throttle = finite(throttle);
  bike_set_throttle(b, crashed(b) ? 0 : b->smoothed_throttle);
}

void robot_step(bike* b) {
  // Personality 0 marks a bike that is not robot driven.
  if (!b || b->robot_personality <= 0 || b->robot_personality >= ROBOT_PERSONALITIES) return;
  b->flags |= BIKE_FLAG_STOP_WHEELIES | BIKE_FLAG_STOP_STOPPIES | BIKE_FLAG_FRONT_ANTILOCK |
              BIKE_FLAG_REAR_ANTILOCK | BIKE_FLAG_AUTO_SHIFT;

  // Point reached.
  const int n = b->robot_path.count;
  if (b->path_position >= 0 && b->path_position < n) {
    float P[3], lat[3], up[3], fwd[3];
    frame_position(b, P);
    frame_axes(b, lat, up, fwd);
    const line_point* p = robot_path_point(b, b->path_position);
    const float dx = p->x - P[0], dz = p->z - P[2];
    // Reach is measured level, ignoring height, and is halved while the robot is most stuck so
    // that it really has to get closer. At most one point is taken per call.
    const float reach = b->stuck_level == 3 ? 30.0f : 60.0f;
    if (dx * dx + dz * dz <= reach * reach) {
      int advance = 1;
      if (dx * dx + dz * dz > 16 && b->path_position > 0) {
        // A step of the path back against the heading is not taken from afar.
        const line_point* q = robot_path_point(b, b->path_position - 1);
        const float sx = p->x - q->x, sz = p->z - q->z;
        // Steps of 1 unit or less give no useful direction and are not tested, so repeated points
        // cannot hold the bike up.
        if (sx * sx + sz * sz > 1 && sx * fwd[0] + sz * fwd[2] < 0) advance = 0;
      }
      if (advance) {
        b->path_position++;
        b->advance_tick = current_tick;
        // Past the last point the path is emptied, which makes the test below ask for a new line
        // at once.
        if (b->path_position >= n) b->path_position = b->robot_path.count = 0;
        if (b->stuck_level > 0) b->stuck_level--;
      }
    }
  }

  // Comes before the end-of-path check because the pick can supply more points. An empty path
  // passes this test too.
  if (b->path_position >= b->robot_path.count - 10 && riding_line_table && !b->finished) robot_pick_line(b);

  if (b->path_position < 0 || b->path_position >= b->robot_path.count) {
    // With no path left the robot stops: clutch in, both brakes on and a foot down.
    set_controls(b, 0, 0, 1, 1, 0, 1);
    return;
  }
  // start_gate is consulted until 5 s after the drop and keeps the controls until its launch is
  // over.
  if (race_clock() < (float)(gate_drop_tick * TICK_SECONDS) + 5 && !start_gate(b)) return;
  if (b->stuck_level == 0) {
    robot_drive(b);
  } else {
    robot_frame vf;
    float speed;
    robot_velocity_frame(b, &vf, &speed);
    recover(b, speed);
  }
}
