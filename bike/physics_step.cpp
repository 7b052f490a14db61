// The physics step of one bike: the forces and the tick's temporary joints
// that the rigid bodies alone do not produce. It runs after the world step
// of the tick, so what it adds acts in the next one.
#include <cmath>
#include <initializer_list>

#include "bike/bike.h"
#include "bike/dynamics_util.h"
#include "bike/race_calls.h"
#include "bike/vec3.h"

using namespace dyn;

namespace {

// The steering axis in model coordinates, unit length; straight up when
// the model gives none.
void steering_axis_model(const bike_model& m, float out[3]) {
  vec3::sub(out, m.fork_upper_position, m.fork_lower_position);
  if (!vec3::normalize(out)) vec3::set(out, 0, 1, 0);
}

float move_toward_zero(float v, float by) {
  if (v > by) return v - by;
  if (v < -by) return v + by;
  return 0;
}

int floor_mod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

void back_up(bike* b, float v2) {
  dBodyID frame = b->bodies[BIKE_FRAME];
  float phase = (1 - std::cos((float)floor_mod(current_tick, 128) * 0.049473900056532176f)) / 2;
  // Right after the gate drop the push waits for the next whole period.
  if (current_tick < ((gate_drop_tick + 128) & ~127) && (current_tick & 0x180)) phase = 0;
  (void)v2;
  b->controls.dab = b->crash_timer ? 0 : 1;
  float z[3], target[3];
  body_axis(frame, 2, z);
  vec3::scale(target, z, 4 * phase);
  bike_push_to_velocity(frame, 2000, target);
  const float up[3] = {0, 1, 0};
  world_motor(frame, up, -b->controls.steer * phase * PI / 2, 2000);
}

void auto_dab(bike* b, float v2) {
  dBodyID frame = b->bodies[BIKE_FRAME];
  const float mds = b->setup.max_dab_speed;
  float limit = b->bump_timer <= -512 ? std::fmax(mds, 75.0f) : mds;
  if (!(v2 <= limit * limit)) return;
  bike_controls& c = b->controls;
  if (!(c.throttle == 0 || c.clutch == 0 || v2 < 25 || std::fabs(bike_roll_angle(frame)) > PI / 16)) return;
  // At a limit of 0 only a standstill gets here: the foot is fully down.
  float speed = std::sqrt(v2);
  float f = limit > 0 ? clampf((speed - limit) / (0 - limit), 0, 1) : 1.0f;
  c.dab = b->crash_timer ? 0 : clampf(std::fmax(f, c.dab), 0, 1);
  if (v2 < 25 && (c.throttle == 0 || c.clutch == 0) && touches(b->front_wheel) && touches(b->rear_wheel)) {
    c.front_brake = c.rear_brake = 1;
    const float zero[3] = {0, 0, 0};
    bike_push_to_velocity(frame, 1000, zero);
  }
}

void rider_springs(bike* b) {
  const bike_model& m = b->model;
  dBodyID frame = b->bodies[BIKE_FRAME], rider = b->bodies[BIKE_RIDER];
  const bike_setup& s = b->setup;
  // A crashed rider is off the bike: the ropes bring him back, not these.
  if (!b->crash_timer) {
    float Y[3], Z[3], p[3], q[3], d[3], rest[3];
    body_axis(frame, 1, Y);
    body_axis(frame, 2, Z);
    body_position(rider, p);
    vec3::sub(rest, m.rider_position, m.frame_position);
    body_point_world(frame, rest, q);
    vec3::sub(d, q, p);
    const float ez = vec3::dot(d, Z), ey = vec3::dot(d, Y);
    const float dab = b->controls.dab;

    float sz = clampf((0.5f * dab + 0.5f) * ey - b->controls.lean, -0.75f, 0.75f);
    float f = ez - sz;
    double k, c;
    if (ez < -0.75f || ez >= 0.75f) {
      k = 2500, c = 2500;
    } else {
      k = 600.0 * s.rider_forward_spring + 100.0 * std::fabs(f), c = 0;
    }
    if (k > 0) {
      float n[3];
      vec3::scale(n, Z, f < 0 ? -1.0f : 1.0f);
      soft_contact(rider, frame, p, n, std::fabs(f), k, c);
    }

    float g = ey + 0.125f - 0.5f * dab;
    if (ey > 0.5f || ey < -0.75f) {
      k = 2500, c = 2500;
    } else {
      k = 400.0 * s.rider_vertical_spring, c = 100.0 * s.rider_vertical_damping;
    }
    if (k + c > 0) {
      float n[3];
      vec3::scale(n, Y, g < 0 ? -1.0f : 1.0f);
      soft_contact(rider, frame, p, n, std::fabs(g), k, c);
    }
  }
  dJointID j = b->joints[BIKE_RIDER_JOINT];
  physics_set_joint_param(j, dParamSuspensionERP, 0);
  physics_set_joint_param(j, dParamSuspensionCFM, 1.0 / (30.0 * s.rider_forward_damping + 5.0));
}

void fork(bike* b) {
  dJointID j = b->joints[BIKE_FORK_SLIDER];
  const bike_setup& s = b->setup;
  const float x = (float)dJointGetSliderPosition(j), v = (float)dJointGetSliderPositionRate(j);
  const float T = b->model.fork_travel;
  if (!(T > 0)) return;
  const float D = v * (v >= 0 ? s.fork_rebound : s.fork_compression);
  const float C = clampf(-x, 0, T);
  const float ramp = clampf(-32 * x / T, 0, 1);
  // The air above the oil: the volume never reaches zero, even with no
  // oil gap at full compression.
  const float volume = T + s.fork_oil;
  float air = 0;
  if (volume > 0) air = 82.46169f * (volume / std::fmax(volume - C, volume * (1.0f / 64)) - 1);
  const float F = ((s.fork_preload - x) * s.fork_spring - D + air) * ramp;
  physics_set_joint_param(j, dParamVel, F >= 0 ? 1000 : -1000);
  physics_set_joint_param(j, dParamFMax, std::fabs(F));
}

void shock(bike* b) {
  dJointID j = b->joints[BIKE_SWINGARM_PIVOT];
  const bike_setup& s = b->setup;
  const bike_model& m = b->model;
  const float a = (float)dJointGetHingeAngle(j), w = (float)dJointGetHingeAngleRate(j);
  const float T = m.swingarm_travel;
  if (!(T > 0)) return;
  const float L1 = m.linkage_ratio[0], L2 = m.linkage_ratio[1];
  const float n = -a / T;
  const float ratio = L1 + (L2 - L1) * n / T;
  const float stroke = L1 * n + 0.5f * (L2 - L1) * n * n / T;
  const float D = -w * (w >= 0 ? s.shock_rebound : s.shock_compression);
  const float ramp = clampf(-32 * a / T, 0, 1);
  const float torque = ((stroke + s.shock_preload) * s.shock_spring * ratio + D * ratio * ratio) * ramp;
  physics_set_joint_param(j, dParamVel, torque >= 0 ? 1000 : -1000);
  physics_set_joint_param(j, dParamFMax, std::fabs(torque));
}

void arcade_steering(bike* b) {
  dBodyID frame = b->bodies[BIKE_FRAME];
  const float steer = b->controls.steer;
  const float roll = bike_roll_angle(frame);
  const float K = clampf((b->setup.roll_damping - 40) * 0.025f, 0, 1);
  const float target = -steer * PI / 4;
  float speed = (1.5f - 0.5f * K) * 16 * std::fmin(std::fabs(roll - target), 0.0625f);
  float z[3];
  body_axis(frame, 2, z);
  world_motor(frame, z, roll < target ? speed : -speed, 1000);
  bike_apply_steer_torque(b, bike_steer_servo(b, bike_front_slip_angle(b) - 0.5f * steer) *
                                 b->setup.steering_strength);
  // The tail damper, 20 ft behind the frame.
  dVector3 v;
  dBodyGetRelPointVel(frame, 0, 0, 20, v);
  dVector3 at;
  dBodyGetRelPointPos(frame, 0, 0, 20, at);
  double f[3] = {-0.25 * v[0], -0.25 * v[1], -0.25 * v[2]}, p[3] = {at[0], at[1], at[2]};
  physics_add_force_at_pos(frame, f, p);
}

void stability_steering(bike* b) {
  dBodyID frame = b->bodies[BIKE_FRAME];
  bike_setup& s = b->setup;
  const float steer = b->controls.steer;
  float I = s.steering_strength * steer * s.direct_steering;
  float S;
  const float head = (float)dJointGetHingeAngle(b->joints[BIKE_STEERING_HEAD]);
  float w[3];
  own_angular_velocity(frame, w);
  const float wz = w[2];
  const float roll = bike_roll_angle(frame);
  if (!touches(b->front_wheel) || !(dJointGetHingeAngleRate(b->joints[BIKE_FRONT_AXLE]) > PI / 4)) {
    b->landing_boost = s.landing_damping_factor;
    S = -50 * head;
    if (!(b->flags & BIKE_FLAG_STEER_IN_AIR)) I = 0;
  } else {
    float P = wz * s.roll_damping * b->landing_boost;
    if (b->landing_boost > 1) {
      if (s.landing_damping_falloff == 0)
        b->landing_boost = 1;
      else
        b->landing_boost =
            std::fmax(1.0f, b->landing_boost - (s.landing_damping_factor - 1) * H / s.landing_damping_falloff);
    }
    const float speed = std::sqrt(speed2(frame));
    float Q = s.leveling * roll;
    if (speed < s.slow_damping_speed) {
      float m = s.slow_damping_factor + (1 - s.slow_damping_factor) * clampf(speed / s.slow_damping_speed, 0, 1);
      P *= m;
      Q *= m;
    }
    if ((wz >= 0) == (roll >= 0) && std::fabs(roll) > s.roll_limit_angle)
      P *= (std::fabs(roll) - s.roll_limit_angle) * s.roll_limit_factor + 1;
    S = P + Q;
  }
  if (s.direct_steering < 1) {
    const float v2 = speed2(frame);
    const float A = lean_follow_angle(v2, s.roll_limit_angle, s.max_dab_speed, 4);
    float R = (-steer * A - roll) * 2.5f;
    const float rate_limit = (R > 0) != (roll > 0) && R != 0 && roll != 0 ? 9.817477f : 3.926991f;
    R = clampf(R, -rate_limit, rate_limit);
    const float E = clampf(R - wz, -0.125f, 0.125f);
    const float J = s.steering_strength * clampf(4 * (wz - (R - E)), -1, 1);
    I = I * s.direct_steering + J * (1 - s.direct_steering);
  }
  const float B = b->bump_timer;
  if (B > 192) {
    S = -S * clampf((B - 192) / 64, 0, 1);
  } else if (B > 0) {
    const float lim = 200 * clampf((192 - B) / 192, 0, 1);
    S = clampf(S, -lim, lim);
  }
  const float M = s.max_steering_force;
  bike_apply_steer_torque(b, clampf(1.5f * (S + I), -M, M));
}

// Inertia of a body about the line through c along the unit direction n.
float inertia_about_line(dBodyID body, const float c[3], const float n[3]) {
  dMass m;
  dBodyGetMass(body, &m);
  dVector3 l;
  dBodyVectorFromWorld(body, n[0], n[1], n[2], l);
  double s = 0;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) s += l[i] * m.I[i * 4 + j] * l[j];
  const dReal* p = dBodyGetPosition(body);
  const double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
  const double x[3] = {d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
  return (float)(s + m.mass * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]));
}

// The reduced inertia of the steering motion about n through the steering
// head: the wheel, fork and slider turning against the rest of the bike.
float steering_inertia(const bike* b, const float n[3]) {
  dVector3 a;
  dJointGetHingeAnchor(b->joints[BIKE_STEERING_HEAD], a);
  const float c[3] = {(float)a[0], (float)a[1], (float)a[2]};
  float turning = 0, rest = 0;
  for (int i : {BIKE_FRONT_WHEEL, BIKE_FORK_UPPER, BIKE_FORK_LOWER}) turning += inertia_about_line(b->bodies[i], c, n);
  for (int i : {BIKE_FRAME, BIKE_REAR_WHEEL, BIKE_SWINGARM}) rest += inertia_about_line(b->bodies[i], c, n);
  if (!b->crash_timer) rest += inertia_about_line(b->bodies[BIKE_RIDER], c, n);
  if (!(turning > 0) || !(rest > 0)) return 0;
  return turning * rest / (turning + rest);
}

void steering_damping(bike* b) {
  dBodyID wheel = b->bodies[BIKE_FRONT_WHEEL], frame = b->bodies[BIKE_FRAME];
  const dReal* o = dBodyGetAngularVel(wheel);
  float a[3];
  body_axis(wheel, 0, a);
  const float ao = (float)(a[0] * o[0] + a[1] * o[1] + a[2] * o[2]);
  float k = b->setup.steering_damping;
  float T[3];
  for (int i = 0; i < 3; i++) T[i] = k * (a[i] * ao - (float)o[i]);
  // Taken as given, the damper overshoots and grows once k h nears the
  // steering motion's inertia (a spinning wheel in the air at the top of
  // the setting's range). The implicit form k / (1 + k h / I), with I
  // that of everything that turns with the bars (about 0.43 slug ft^2),
  // is the same for small k and can never reverse the motion it damps.
  const float t2 = T[0] * T[0] + T[1] * T[1] + T[2] * T[2];
  if (t2 > 0) {
    const float l = std::sqrt(t2);
    const float n[3] = {T[0] / l, T[1] / l, T[2] / l};
    const float I = steering_inertia(b, n);
    if (I > 0) {
      const float scale = 1 / (1 + k * H / I);
      for (float& v : T) v *= scale;
    }
  }
  physics_add_torque(wheel, T[0], T[1], T[2]);
  physics_add_torque(frame, -T[0], -T[1], -T[2]);
}

}  // namespace

float bike_roll_angle(dBodyID body) {
  float u[3], f[3];
  body_axis(body, 1, u);
  body_axis(body, 2, f);
  float fx = -f[0], fz = -f[2];
  const float l = std::sqrt(fx * fx + fz * fz);
  // Pointing straight up or down there is no heading to lean against.
  if (!(l > 1e-6f)) return 0;
  fx /= l, fz /= l;
  const float rx = -fz, rz = fx;
  return std::acos(clampf(rx * u[0] + rz * u[2], -1, 1)) - PI / 2;
}

void bike_push_to_velocity(dBodyID body, float force_limit, const float target[3]) {
  float v[3], d[3];
  body_velocity(body, v);
  vec3::sub(d, v, target);
  const float l = vec3::length(d);
  if (!(l >= 0.25f)) return;  // NaN included
  const float g = clampf((l - 0.25f) * 0.8f, 0, 1);
  const float s = g * force_limit / l;
  physics_add_force(body, -d[0] * s, 0, -d[2] * s);
}

void bike_apply_steer_torque(bike* b, float torque) {
  float a[3];
  steering_axis_model(b->model, a);
  dVector3 w;
  dBodyVectorToWorld(b->bodies[BIKE_FRAME], a[0], a[1], a[2], w);
  physics_add_torque(b->bodies[BIKE_FRONT_WHEEL], torque * w[0], torque * w[1], torque * w[2]);
  physics_add_torque(b->bodies[BIKE_FRAME], -torque * w[0], -torque * w[1], -torque * w[2]);
}

float bike_steer_servo(const bike* b, float target) {
  dJointID head = b->joints[BIKE_STEERING_HEAD];
  float e = clampf(target - (float)dJointGetHingeAngle(head), -0.25f, 0.25f);
  e = move_toward_zero(e, 0.03125f);
  float f = 8 * e - (float)dJointGetHingeAngleRate(head);
  f = move_toward_zero(f, 1.0f / 2400);
  return clampf(f / 2, -2.0f / 3, 2.0f / 3);
}

float bike_front_slip_angle(const bike* b) {
  float s[3];
  steering_axis_model(b->model, s);
  const float W[3] = {0, -s[2], s[1]};
  const dReal* lv = dBodyGetLinearVel(b->bodies[BIKE_FRONT_WHEEL]);
  dVector3 v;
  dBodyVectorFromWorld(b->bodies[BIKE_FORK_UPPER], lv[0], lv[1], lv[2], v);
  const float vx = (float)v[0];
  const float bw = (float)(v[0] * W[0] + v[1] * W[1] + v[2] * W[2]);
  if (!(vx * vx + bw * bw > 1)) return 0;
  return std::atan2(vx, -bw);
}

void bike_physics_step(bike* b, int simulated) {
  if (!b) return;
  if (!simulated) {
    for (dBodyID body : b->bodies) {
      dBodySetForce(body, 0, 0, 0);
      dBodySetTorque(body, 0, 0, 0);
    }
    return;
  }
  dBodyID frame = b->bodies[BIKE_FRAME];
  // 1. The bump timer moves toward 0.
  float& B = b->bump_timer;
  if (!std::isfinite(B) || (B >= -1 && B <= 1))
    B = 0;
  else
    B += B > 1 ? -1.0f : 1.0f;

  // 2. Crashes.
  if (b->crash_timer == 0) bike_check_crash(b);
  bike_step_crash(b);

  // 3. What this tick changes of these inputs acts for this tick only.
  const float dab = b->controls.dab, front = b->controls.front_brake, rear = b->controls.rear_brake;

  const float v2 = speed2(frame);
  if (b->controls.back_up > 0 && v2 < 25)
    back_up(b, v2);
  else if (b->flags & BIKE_FLAG_AUTO_DAB)
    auto_dab(b, v2);

  rider_springs(b);
  fork(b);
  shock(b);
  if (!b->crash_timer) {
    if (b->flags & BIKE_FLAG_ARCADE)
      arcade_steering(b);
    else
      stability_steering(b);
  }
  bike_step_drivetrain(b);
  steering_damping(b);

  bike_cancel_joint_reactions(b);
  bike_step_dab(b);
  b->controls.dab = dab;
  b->controls.front_brake = front;
  b->controls.rear_brake = rear;

  bike_step_crashed_legs(b);

  float rv[3];
  body_velocity(b->bodies[BIKE_RIDER], rv);
  vec3::copy(b->rider_velocity_samples[floor_mod(current_tick, 4)], rv);
}
