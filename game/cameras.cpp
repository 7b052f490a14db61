// The cameras: on the bike, orbiting the viewed bike, and free flying,
// with their state, their ticks and their maths. Each hands the race scene
// an eye and a view rotation whose columns are the camera's right, up and
// back axes. One rule: nothing here reads the frame loop's state; the
// frame loop says which camera is live and hands its tick the channels.
#include "game/cameras.h"

#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "game/input_routing.h"
#include "game/options.h"
#include "game/scene_race.h"
#include "game/settings.h"
#include "track/terrain.h"

// Angles are in radians. At yaw 0 the eye sits on the target's +z side, and height is measured up
// from the target. These three steer the view only when the viewed rider isn't the local one.
float orbit_yaw = 0.0f, orbit_distance = 10.0f, orbit_height = 5.0f;
float free_camera_position[3];
// Both rates are in radians per second. Speed is signed, so a negative value flies backwards along
// the view.
float free_camera_yaw, free_camera_pitch, free_camera_yaw_rate, free_camera_pitch_rate, free_camera_speed;

static const double PI = 3.14159265358979323846;

// Eye points of the on-bike camera in the rider body's frame, low and high.
static const float seat_low[3] = {0.0f, 0.5f, -0.4f};
static const float seat_high[3] = {0.0f, 1.058383f, -1.1933695f};

// ODE stores a rotation as three rows of four, the fourth being padding, hence row * 4 on the way
// in and row * 3 on the way out.
static void body_rotation(dBodyID body, float rotation[9]) {
  const dReal* r = dBodyGetRotation(body);
  for (int row = 0; row < 3; row++)
    for (int col = 0; col < 3; col++) rotation[row * 3 + col] = (float)r[row * 4 + col];
}

void scene_draw_rider_view(void* rider_body, int viewed_slot) {
  dBodyID body = (dBodyID)rider_body;
  if (!body) return;
  // 0 gives the low eye point and 1 the high one. At 0.5 the eye is about 0.779 up and -0.797
  // along z. Nothing clamps it here, so values outside 0..1 extrapolate.
  const float h = (float)graphics_settings.first_person_height.value;
  dVector3 p;
  dBodyGetRelPointPos(body, seat_low[0] + h * (seat_high[0] - seat_low[0]),
                      seat_low[1] + h * (seat_high[1] - seat_low[1]),
                      seat_low[2] + h * (seat_high[2] - seat_low[2]), p);
  const float eye[3] = {(float)p[0], (float)p[1], (float)p[2]};
  float r[9];
  body_rotation(body, r);
  if (print_orientation)
    printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", current_tick * TICK_SECONDS, eye[0],
           eye[1], eye[2], r[0], r[3], r[6], r[2], r[5], r[8]);
  // Tilt the view down about the right axis.
  const float theta = (float)graphics_settings.first_person_angle.value * (float)M_PI / 180.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  // Up and back turn within their own plane, so the axes stay perpendicular and of unit length. At
  // 90 degrees back becomes the old up, and the camera looks straight down the body.
  for (int row = 0; row < 3; row++) {
    const float up = r[row * 3 + 1], back = r[row * 3 + 2];
    r[row * 3 + 1] = c * up - s * back;
    r[row * 3 + 2] = s * up + c * back;
  }
  const dReal* v = dBodyGetLinearVel(body);
  camera_velocity[0] = (float)v[0], camera_velocity[1] = (float)v[1], camera_velocity[2] = (float)v[2];
  scene_draw_race_view(eye, r, viewed_slot);
}

void scene_draw_orbit_view(int viewed_slot) {
  if (viewed_slot < 0 || viewed_slot >= RIDER_SLOTS || !rider_bikes[viewed_slot]) return;
  dBodyID frame = bike_frame_body(rider_bikes[viewed_slot]);
  dVector3 p;
  dBodyGetRelPointPos(frame, chase_center[0], chase_center[1], chase_center[2], p);
  const float target[3] = {(float)p[0], (float)p[1], (float)p[2]};
  const dReal* vel = dBodyGetLinearVel(frame);
  float e[2], distance, height;
  if (rider_controls[viewed_slot] == RIDER_LOCAL) {
    const dReal* r = dBodyGetRotation(frame);
    // Forward is the body's -z axis. Elements 2 and 10 are the x and z parts of the third column
    // in ODE's four-wide rows.
    const float h[2] = {(float)-r[2], (float)-r[10]};
    const float v[2] = {(float)vel[0], (float)vel[2]};
    const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    float d[2] = {h[0], h[1]};
    if (!graphics_settings.rigid_camera.current) {
      // The chase direction follows the frame's heading up to speed 10 and the velocity from 30.
      // At 20, f is 0.5. The velocity isn't normalised, so it outweighs the heading well before f
      // reaches 1, and the two branches meet at 30.
      if (speed < 30.0f) {
        float f = (speed - 10.0f) * 0.05f;
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        d[0] = h[0] + f * (v[0] - h[0]);
        d[1] = h[1] + f * (v[1] - h[1]);
      } else {
        d[0] = v[0], d[1] = v[1];
      }
    }
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    // A frame standing on end has no horizontal forward: look from behind +z.
    e[0] = len > 1e-6f ? -d[0] / len : 0.0f;
    e[1] = len > 1e-6f ? -d[1] / len : 1.0f;
    distance = 10.0f;
    height = 5.0f;
  } else {
    e[0] = std::sin(orbit_yaw), e[1] = std::cos(orbit_yaw);
    distance = orbit_distance;
    height = orbit_height;
  }
  float eye[3] = {target[0] + e[0] * distance, 0.0f, target[2] + e[1] * distance};
  eye[1] = target[1] + height;
  if (current_terrain && current_terrain->heights) {
    // The eye stays 5 above the averaged ground. Only the eye is raised, so this must come before
    // the look-at, which then tilts further down to the target.
    const float ground = game_ground_height(current_terrain, eye[0], eye[2], 10.0f) + 5.0f;
    if (ground > eye[1]) eye[1] = ground;
  }
  float rotation[9];
  scene_look_at(eye, target, rotation);
  // The velocity is zero while the view is drawn and is set to the bike's only afterwards, so the
  // order of these three statements matters.
  camera_velocity[0] = camera_velocity[1] = camera_velocity[2] = 0.0f;
  scene_draw_race_view(eye, rotation, NO_SLOT);
  camera_velocity[0] = (float)vel[0], camera_velocity[1] = (float)vel[1], camera_velocity[2] = (float)vel[2];
}

void scene_draw_free_view(const float position[3], float yaw, float pitch) {
  float rotation[9];
  game_free_camera_rotation(yaw, pitch, rotation);
  camera_velocity[0] = camera_velocity[1] = camera_velocity[2] = 0.0f;
  scene_draw_race_view(position, rotation, NO_SLOT);
}

// ---- the ticks of the orbit and free cameras

static float clamp_float(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Brings an angle into -pi..pi: 3.5 becomes about -2.78.
static float wrap_angle(float a) {
  while (a > PI) a -= (float)(2 * PI);
  while (a <= -PI) a += (float)(2 * PI);
  return a;
}

// The rate moves toward its target by at most pi per second.
static float approach_rate(float rate, float target) {
  // Within one step of the target the difference drops to 0, so the rate lands on the target
  // instead of swinging around it.
  float step = (float)(PI * TICK_SECONDS);
  float d = rate - target;
  if (d > step) d -= step;
  else if (d < -step) d += step;
  else d = 0.0f;
  return target + d;
}

// Following mode: the rates that keep the viewed bike's frame in the
// middle of the view, from where it is and where it will be a tick on.
static void follow_rates(int paused, const bike* b, float* yaw_target, float* pitch_target) {
  const dReal* p = dBodyGetPosition(bike_frame_body(b));
  const dReal* v = dBodyGetLinearVel(bike_frame_body(b));
  const float* c = free_camera_position;
  float now[3], next[3];
  for (int k = 0; k < 3; k++) {
    now[k] = (float)p[k] - c[k];
    next[k] = now[k] + (float)(v[k] * TICK_SECONDS);
  }
  const float two_pi = (float)(2 * PI), step = (float)TICK_SECONDS;
  // Bearings are measured from +z towards +x, as in game_free_camera_rotation, so they compare
  // directly with the camera's yaw.
  const float a = atan2f(now[0], now[2]), a_next = atan2f(next[0], next[2]);
  // Wrapping comes before the division: a bearing going from 3.13 to -3.13 is a step of about
  // 0.02, not nearly a full turn back. The clamp bounds the rate when the bike passes close by.
  float rate = paused ? 0.0f : clamp_float(wrap_angle(a_next - a) / step, -two_pi, two_pi);
  const float error = wrap_angle(a - free_camera_yaw);
  // A lead that points away from the correction is dropped, as it could cancel the correction and
  // leave the bike off centre.
  if (rate * error < 0) rate = 0;
  *yaw_target = rate + clamp_float(error, (float)(-PI / 2), (float)(PI / 2));
  // The horizontal distance is never negative, so elevation stays within a quarter turn either way
  // and its difference needs no wrapping.
  const float e = atan2f(now[1], hypotf(now[0], now[2])), e_next = atan2f(next[1], hypotf(next[0], next[2]));
  float pitch_rate = paused ? 0.0f : clamp_float((e_next - e) / step, -two_pi, two_pi);
  const float pitch_error = e - free_camera_pitch;
  if (pitch_rate * pitch_error < 0) pitch_rate = 0;
  *pitch_target = pitch_error * (float)(PI / 4) + pitch_rate;
}

void game_orbit_camera_tick(const float* ch) {
  // A steer of 1 takes 1024 ticks for a full turn.
  orbit_yaw = wrap_angle(orbit_yaw + ch[CHANNEL_STEER] * (float)(2 * PI / 1024));
  if (ch[CHANNEL_THROTTLE] > 0.5f) orbit_distance = fmaxf(orbit_distance - 1.0f / 64, 0.25f);
  if (ch[CHANNEL_FRONT_BRAKE] > 0.5f) orbit_distance += 1.0f / 64;
  orbit_height += (float)TICK_SECONDS * ch[CHANNEL_SHIFT];
}

void game_free_camera_tick(const float* ch, int paused, const bike* viewed) {
  float yaw_target = ch[CHANNEL_STEER] * (float)(3 * PI / 8);
  float pitch_target = ch[CHANNEL_SHIFT] * (float)(PI / 4);
  // Following replaces both hand-set targets. The rates still ease towards the new ones, so
  // starting or stopping it doesn't jerk the view.
  if (ch[CHANNEL_DAB] > 0.125f && viewed) follow_rates(paused, viewed, &yaw_target, &pitch_target);
  free_camera_yaw_rate = approach_rate(free_camera_yaw_rate, yaw_target);
  free_camera_pitch_rate = approach_rate(free_camera_pitch_rate, pitch_target);
  free_camera_yaw += free_camera_yaw_rate * (float)TICK_SECONDS;
  if (free_camera_yaw > PI) free_camera_yaw -= (float)(2 * PI);
  if (free_camera_yaw < -PI) free_camera_yaw += (float)(2 * PI);
  free_camera_pitch = clamp_float(free_camera_pitch + free_camera_pitch_rate * (float)TICK_SECONDS, (float)(-PI / 2),
                                  (float)(PI / 2));
  // The drag of 60 below applies on every tick, so full throttle gains a net 20 per second from
  // rest, while braking from forward flight loses 140.
  if (ch[CHANNEL_THROTTLE] > 0.5f) free_camera_speed = fminf(free_camera_speed + 80.0f * (float)TICK_SECONDS, 100.0f);
  if (ch[CHANNEL_FRONT_BRAKE] > 0.5f)
    free_camera_speed = fmaxf(free_camera_speed - 80.0f * (float)TICK_SECONDS, -100.0f);
  float slow = 60.0f * (float)TICK_SECONDS;
  if (free_camera_speed > slow) free_camera_speed -= slow;
  else if (free_camera_speed < -slow) free_camera_speed += slow;
  else free_camera_speed = 0.0f;
  // At rest the position is left alone, and the ground check is skipped too.
  if (fabsf(free_camera_speed) > 0.0001f) {
    float cy = cosf(free_camera_yaw), sy = sinf(free_camera_yaw);
    float cp = cosf(free_camera_pitch), sp = sinf(free_camera_pitch);
    float step = free_camera_speed * (float)TICK_SECONDS;
    free_camera_position[0] += sy * cp * step;
    free_camera_position[1] += sp * step;
    free_camera_position[2] += cy * cp * step;
    if (current_terrain && current_terrain->heights) {
      float ground = game_ground_height(current_terrain, free_camera_position[0], free_camera_position[2], 10.0f) + 2.0f;
      if (free_camera_position[1] < ground) free_camera_position[1] = ground;
    }
  }
}

void game_free_camera_rotation(float yaw, float pitch, float rotation[9]) {
  float f[3] = {sinf(yaw) * cosf(pitch), sinf(pitch), cosf(yaw) * cosf(pitch)};
  // Right ignores pitch, which keeps the horizon level and the axes defined even when looking
  // straight up or down.
  float r[3] = {-cosf(yaw), 0.0f, sinf(yaw)};
  // up = (-f) x r
  float u[3] = {-f[1] * r[2] + f[2] * r[1], -f[2] * r[0] + f[0] * r[2], -f[0] * r[1] + f[1] * r[0]};
  for (int row = 0; row < 3; row++) {
    rotation[row * 3 + 0] = r[row];
    rotation[row * 3 + 1] = u[row];
    rotation[row * 3 + 2] = -f[row];
  }
}

// ---- ground height for the cameras

float game_grid_height(const float* heights, int n, float cell, float x, float z, float r) {
  // Written as !(cell > 0) so that a NaN cell size is refused as well.
  if (!heights || n <= 0 || !(cell > 0.0f) || !std::isfinite(x) || !std::isfinite(z) || !std::isfinite(r))
    return 0.0f;
  // The comparison is made in double before the cast, so a far-off index can't overflow int.
  // Positions beyond the grid reuse its edge samples.
  auto clamp_index = [n](double v) { return v < 0 ? 0 : (v > n - 1 ? n - 1 : (int)v); };
  // One grid line past the radius on each side is enough, since weights reach 0 at r + cell.
  double i0 = floor((x - r) / cell), i1 = ceil((x + r) / cell);
  double j0 = floor((z - r) / cell), j1 = ceil((z + r) / cell);
  double total = 0.0, weight = 0.0;
  for (double j = j0; j <= j1; j++) {
    for (double i = i0; i <= i1; i++) {
      double dx = i * cell - x, dz = j * cell - z;
      double d = dx * dx + dz * dz;
      // Samples weigh 1 inside the radius and fade linearly to 0 over one more cell, which avoids
      // jumps as the camera moves. With r 10, cell 2, x 1 and z 0, the sample at x 12 is 11 away
      // and weighs 0.5.
      double w = 0.0;
      if (d < (double)r * r) w = 1.0;
      else if (d < (double)(r + cell) * (r + cell)) w = (r + cell - sqrt(d)) / cell;
      if (w <= 0.0) continue;
      total += w * heights[clamp_index(j) * n + clamp_index(i)];
      weight += w;
    }
  }
  // Avoids dividing by zero. A radius of 0 still finds weight, as the nearest sample is at most
  // about 0.71 cells away; a negative radius may not.
  if (weight == 0.0) {
    double fi = floor((x - r) / cell), fj = floor((z - r) / cell);
    return heights[clamp_index(fj) * n + clamp_index(fi)];
  }
  return (float)(total / weight);
}

float game_ground_height(const terrain* t, float x, float z, float radius) {
  if (!t || !t->heights) return 0.0f;
  return game_grid_height(t->heights, t->side, t->spacing, x, z, radius);
}
