// Small helpers shared by the physics step, the drivetrain, crashes and
// collisions: clamping that sends NaN to the low end, body-frame vectors
// and the tick's temporary joints.
#pragma once
#include <ode/ode.h>

#include <cmath>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "bike/robot_guide.h"
#include "core/shared_state.h"

namespace dyn {

constexpr float PI = 3.14159265358979f;
constexpr float H = (float)TICK_SECONDS;

inline float clampf(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;  // NaN included
  return v > hi ? hi : v;
}
inline float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// A body axis (0 x, 1 y, 2 z) in world coordinates: a column of the rotation.
inline void body_axis(dBodyID body, int axis, float out[3]) {
  const dReal* r = dBodyGetRotation(body);
  for (int i = 0; i < 3; i++) out[i] = (float)r[i * 4 + axis];
}
inline void body_position(dBodyID body, float out[3]) {
  const dReal* p = dBodyGetPosition(body);
  for (int i = 0; i < 3; i++) out[i] = (float)p[i];
}
inline void body_velocity(dBodyID body, float out[3]) {
  const dReal* v = dBodyGetLinearVel(body);
  for (int i = 0; i < 3; i++) out[i] = (float)v[i];
}
inline void body_point_world(dBodyID body, const float p[3], float out[3]) {
  dVector3 w;
  dBodyGetRelPointPos(body, p[0], p[1], p[2], w);
  for (int i = 0; i < 3; i++) out[i] = (float)w[i];
}
inline void point_velocity(dBodyID body, const float p[3], float out[3]) {
  dVector3 v;
  dBodyGetPointVel(body, p[0], p[1], p[2], v);
  for (int i = 0; i < 3; i++) out[i] = (float)v[i];
}
// The body's angular velocity in its own coordinates.
inline void own_angular_velocity(dBodyID body, float out[3]) {
  const dReal* w = dBodyGetAngularVel(body);
  dVector3 o;
  dBodyVectorFromWorld(body, w[0], w[1], w[2], o);
  for (int i = 0; i < 3; i++) out[i] = (float)o[i];
}
inline float speed2(dBodyID body) {
  const dReal* v = dBodyGetLinearVel(body);
  return (float)(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
inline float vec_len2(const float v[3]) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }
inline int touches(const wheel_contact& w) { return w.report.depth > 0; }

// A soft contact joint (first, second) in contact_group: a spring of
// stiffness k and damping c along normal, friction 0. Nothing when the
// spring has neither.
inline void soft_contact(dBodyID first, dBodyID second, const float point[3], const float normal[3], float depth,
                         double k, double c) {
  dContact contact = {};
  if (!physics_spring(k, c, &contact.surface.soft_erp, &contact.surface.soft_cfm)) return;
  contact.surface.mode = dContactSoftERP | dContactSoftCFM;
  contact.surface.mu = 0;
  for (int i = 0; i < 3; i++) {
    contact.geom.pos[i] = point[i];
    contact.geom.normal[i] = normal[i];
  }
  contact.geom.depth = depth;
  physics_make_contact(&contact, first, second, nullptr);
}

// A one-axis angular motor on the body against the world.
inline void world_motor(dBodyID body, const float axis[3], float velocity, float force_limit) {
  physics_make_world_motor(body, axis, velocity, force_limit);
}

// The lean the stability steering follows at squared speed v2 (roll limit
// lim, max dab speed M); exponent 4 for steering, 32 for the dab push.
inline float lean_follow_angle(float v2, float lim, float M, int exponent) {
  if (v2 == 0) return 0;
  const float M2 = M * M;
  if (v2 >= M2) return 2 * PI;
  if (v2 <= 225) {
    float q = 1 - clampf(v2 / M2, 0, 1);
    return lim * (1 - std::pow(q, (float)exponent));
  }
  // Here M2 > v2 > 225.
  return lim + (2 * PI - lim) * clampf((v2 - 225) / (M2 - 225), 0, 1);
}

}  // namespace dyn
