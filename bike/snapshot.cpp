// Bike snapshots: packing a bike's state into the version 5 record and
// posing a bike from a version 4 or 5 record.
#include "bike/snapshot.h"

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/dynamics.h"
#include "bike/physics_guard.h"
#include "core/shared_state.h"
#include "track/terrain.h"

namespace {

constexpr double PI_D = 3.14159265358979323846;
constexpr double RPM_PER_RAD_S = 9.549296585513721;
constexpr double RAD_S_PER_RPM = 0.10471975511965977;

double clamp_d(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A value held to [lo, hi] as a fraction of that range; a value that is not
// finite is stored at the low end so that nothing undefined reaches the
// integer conversion.
double fraction(double v, double lo, double hi) {
  // An empty range, such as a world size of 0 without a terrain, also gives 0 instead of dividing
  // by zero.
  if (!std::isfinite(v) || !(hi > lo)) return 0.0;
  return (clamp_d(v, lo, hi) - lo) / (hi - lo);
}

// Stores a fraction in n bytes, 1 to 3, lowest byte first. It rounds down, so 0.5 in one byte
// becomes 127, which get reads back as 127 / 255 = 0.498.
void put(uint8_t* out, int n, double f) {
  double top = n == 1 ? 255.0 : (n == 2 ? 65535.0 : 16777215.0);
  uint32_t v = (uint32_t)std::floor(clamp_d(f, 0.0, 1.0) * top);
  for (int i = 0; i < n; i++) out[i] = (uint8_t)(v >> (8 * i));
}

double get(const uint8_t* in, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v |= (uint32_t)in[i] << (8 * i);
  double top = n == 1 ? 255.0 : (n == 2 ? 65535.0 : 16777215.0);
  return v / top;
}

// Normalised in place; the identity when it has no usable length.
void normalise_quaternion(double q[4]) {
  double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!std::isfinite(l) || l < 1e-9) {
    q[0] = 1;
    q[1] = q[2] = q[3] = 0;
    return;
  }
  for (int i = 0; i < 4; i++) q[i] /= l;
}

void put_quaternion(uint8_t* out, const double q_in[4]) {
  double q[4] = {q_in[0], q_in[1], q_in[2], q_in[3]};
  normalise_quaternion(q);
  for (int i = 0; i < 4; i++) put(out + 2 * i, 2, (clamp_d(q[i], -1, 1) + 1) / 2);
}

void get_quaternion(const uint8_t* in, double q[4]) {
  for (int i = 0; i < 4; i++) q[i] = 2 * get(in + 2 * i, 2) - 1;
  // Rounding leaves the length slightly off 1, so it is restored here: a component of 0 is stored
  // as 32767 and comes back as -1/65535.
  normalise_quaternion(q);
}

// Rows are four apart, as ODE lays them out. out must be neither a nor b, which are still read
// while it is written.
void mat_mul(const dMatrix3 a, const dMatrix3 b, dMatrix3 out) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++)
      out[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j];
    out[i * 4 + 3] = 0;
  }
}

void mat_vec(const dMatrix3 r, const double v[3], double out[3]) {
  for (int i = 0; i < 3; i++) out[i] = r[i * 4] * v[0] + r[i * 4 + 1] * v[1] + r[i * 4 + 2] * v[2];
}

void set_pose(dBodyID body, const double p[3], const dMatrix3 r) {
  physics_set_position(body, p[0], p[1], p[2]);
  physics_set_rotation(body, r);
}

}  // namespace

int bike_snapshot_size(int version) {
  if (version == 4) return BIKE_SNAPSHOT_V4_BYTES;
  if (version == 5) return BIKE_SNAPSHOT_BYTES;
  return 0;
}

// The low three bits hold the gear, or 7 for a crash. While riding, bit 3 is the foot and the high
// four bits are the throttle: gear 3 with a foot down and throttle 0.5 gives 3 + 8 + 7 * 16 = 123.
// In a crash the high bits hold the timer.
uint8_t bike_snapshot_control_byte(int crash_timer, int gear, float foot_down, float throttle) {
  if (crash_timer != 0) {
    // Maps a timer of 1 to 0 and 128 to 15. The steps are coarse: 64 is stored as 7 and unpacked
    // as 60.
    int high = (crash_timer * 15 - 15) / 127;
    if (high > 15) high = 15;
    if (high < 0) high = 0;
    return (uint8_t)(7 | (high << 4));
  }
  // Held to 6 because 7 in these bits means a crash.
  int low = gear < 0 ? 0 : (gear > 6 ? 6 : gear);
  if (foot_down > 0) low |= 8;
  int high = std::isfinite(throttle) ? (int)(clamp_d(throttle, 0.0, 1.0) * 15) : 0;
  if (high > 15) high = 15;
  return (uint8_t)(low | (high << 4));
}

// Writes 39 bytes at fixed offsets that bike_snapshot_decode mirrors, so an offset, width or range
// changed here has to change there too. Finite values outside a range are held at its nearer end.
void bike_snapshot_encode(const bike_snapshot_state* s, const bike_snapshot_ranges* r, uint8_t out[BIKE_SNAPSHOT_BYTES]) {
  double w = r->world_size, m = r->min_height;
  put(out + 0, 3, fraction(s->frame_position[0], 0, w));
  put(out + 3, 3, fraction(s->frame_position[1], m, m + w));
  put(out + 6, 3, fraction(s->frame_position[2], 0, w));
  put_quaternion(out + 9, s->frame_quaternion);
  put(out + 17, 1, fraction(s->steering, -PI_D / 4, PI_D / 4));
  put(out + 18, 1, fraction(s->swingarm, -r->swingarm_travel, 0));
  put(out + 19, 1, fraction(s->fork, -r->fork_travel, 0));
  for (int i = 0; i < 3; i++) put(out + 20 + 2 * i, 2, fraction(s->rider_offset[i], -16, 16));
  put_quaternion(out + 26, s->rider_quaternion);
  put(out + 34, 1, fraction(s->front_wheel, -PI_D, PI_D));
  put(out + 35, 1, fraction(s->rear_wheel, -PI_D, PI_D));
  out[36] = s->control;
  put(out + 37, 2, fraction(s->rpm, 0, 32768));
}

// Returns 0 for an unknown version and leaves s alone. Otherwise s is cleared first, so a field
// the version lacks reads 0: rider_slide in version 5, rider_offset in version 4.
int bike_snapshot_decode(const uint8_t* in, int version, const bike_snapshot_ranges* r, bike_snapshot_state* s) {
  if (bike_snapshot_size(version) == 0) return 0;
  memset(s, 0, sizeof *s);
  double w = r->world_size, m = r->min_height;
  s->frame_position[0] = get(in, 3) * w;
  s->frame_position[1] = m + get(in + 3, 3) * w;
  s->frame_position[2] = get(in + 6, 3) * w;
  get_quaternion(in + 9, s->frame_quaternion);
  s->steering = get(in + 17, 1) * (PI_D / 2) - PI_D / 4;
  s->swingarm = get(in + 18, 1) * r->swingarm_travel - r->swingarm_travel;
  s->fork = get(in + 19, 1) * r->fork_travel - r->fork_travel;
  // Both versions share the first 20 bytes and the layout of the last five. Between them version 5
  // has 14 bytes of rider pose and version 4 one byte of slide; tail is where the shared ending
  // starts.
  int tail;
  if (version == 5) {
    for (int i = 0; i < 3; i++) s->rider_offset[i] = 32 * get(in + 20 + 2 * i, 2) - 16;
    get_quaternion(in + 26, s->rider_quaternion);
    tail = 34;
  } else {
    s->rider_slide = get(in + 20, 1);
    s->rider_quaternion[0] = 1;
    tail = 21;
  }
  s->front_wheel = get(in + tail, 1) * 2 * PI_D - PI_D;
  s->rear_wheel = get(in + tail + 1, 1) * 2 * PI_D - PI_D;
  s->control = in[tail + 2];
  s->rpm = get(in + tail + 3, 2) * 32768;
  return 1;
}

// The record holds fractions of these ranges, so packing and unpacking must see the same values:
// 0.5 is 500 in a world of 1000 but 1000 in one of 2000.
void bike_snapshot_ranges_of(const bike* b, bike_snapshot_ranges* r) {
  r->world_size = current_terrain ? current_terrain->world_size : 0;
  r->min_height = current_terrain ? current_terrain->min_height : 0;
  r->swingarm_travel = b->model.swingarm_travel;
  r->fork_travel = b->model.fork_travel;
}

void bike_pack_snapshot(const bike* b, uint8_t buffer[BIKE_SNAPSHOT_BYTES]) {
  bike_snapshot_state s;
  memset(&s, 0, sizeof s);
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  const dReal* q = dBodyGetQuaternion(b->bodies[BIKE_FRAME]);
  const dReal* rp = dBodyGetPosition(b->bodies[BIKE_RIDER]);
  const dReal* rq = dBodyGetQuaternion(b->bodies[BIKE_RIDER]);
  for (int i = 0; i < 3; i++) {
    s.frame_position[i] = p[i];
    // A difference in world axes, not turned into the frame's; bike_unpack_snapshot adds it to the
    // frame position as it is.
    s.rider_offset[i] = rp[i] - p[i];
  }
  for (int i = 0; i < 4; i++) {
    s.frame_quaternion[i] = q[i];
    s.rider_quaternion[i] = rq[i];
  }
  s.steering = dJointGetHingeAngle(b->joints[BIKE_STEERING_HEAD]);
  s.swingarm = dJointGetHingeAngle(b->joints[BIKE_SWINGARM_PIVOT]);
  s.fork = dJointGetSliderPosition(b->joints[BIKE_FORK_SLIDER]);
  s.front_wheel = dJointGetHingeAngle(b->joints[BIKE_FRONT_AXLE]);
  s.rear_wheel = dJointGetHingeAngle(b->joints[BIKE_REAR_AXLE]);
  s.control = bike_snapshot_control_byte(b->crash_timer, b->controls.gear, b->controls.foot_down, b->controls.throttle);
  s.rpm = b->engine_speed * RPM_PER_RAD_S;
  bike_snapshot_ranges r;
  bike_snapshot_ranges_of(b, &r);
  bike_snapshot_encode(&s, &r, buffer);
}

// Gives the axis times the angle in radians. From the identity to a quarter turn about x, s and dw
// are both 0.707, so the angle is 2 * 0.785 = 1.571 and out is (1.571, 0, 0).
void bike_rotation_vector(const double a[4], const double b[4], double out[3]) {
  // d = b * conj(a): the world-frame turn from a to b.
  double aw = a[0], ax = -a[1], ay = -a[2], az = -a[3];
  double dw = b[0] * aw - b[1] * ax - b[2] * ay - b[3] * az;
  double dx = b[0] * ax + b[1] * aw + b[2] * az - b[3] * ay;
  double dy = b[0] * ay - b[1] * az + b[2] * aw + b[3] * ax;
  double dz = b[0] * az + b[1] * ay - b[2] * ax + b[3] * aw;
  // A quaternion and its negative are the same rotation. Flipping the sign takes the short way
  // round, so 350 degrees one way becomes 10 degrees the other.
  if (dw < 0) {
    dw = -dw;
    dx = -dx;
    dy = -dy;
    dz = -dz;
  }
  double s = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!std::isfinite(s) || s < 1e-12) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  // The logarithm stays finite for every turn, however small or close to a
  // half turn.
  double angle = 2 * std::atan2(s, dw);
  out[0] = dx / s * angle;
  out[1] = dy / s * angle;
  out[2] = dz / s * angle;
}

// Returns 0 with the bike untouched when the version is unknown. The record has no pose for the
// fork, swingarm and wheels, so they are placed from the frame outwards, each after the part that
// carries it. ticks is the time since last_positions was stored.
int bike_unpack_snapshot(bike* b, const uint8_t* snapshot, int version, int ticks) {
  bike_snapshot_ranges ranges;
  bike_snapshot_ranges_of(b, &ranges);
  bike_snapshot_state s;
  if (!bike_snapshot_decode(snapshot, version, &ranges, &s)) return 0;
  const double h = TICK_SECONDS;

  // The rotations have to be read before the first set_pose replaces them; the old positions are
  // still in b->last_positions.
  double old_q[BIKE_BODIES][4];
  const int remember = current_tick > 0;
  if (remember)
    for (int i = 0; i < BIKE_BODIES; i++) {
      const dReal* q = dBodyGetQuaternion(b->bodies[i]);
      for (int k = 0; k < 4; k++) old_q[i][k] = q[k];
    }

  const bike_model& m = b->model;
  dMatrix3 R, Rs, Rw, RU, RS, Rwheel, Rbody;
  dQuaternion fq = {s.frame_quaternion[0], s.frame_quaternion[1], s.frame_quaternion[2], s.frame_quaternion[3]};
  dQtoR(fq, R);
  const double* P = s.frame_position;
  auto frame_point = [&](const double local[3], double out[3]) {
    double v[3];
    mat_vec(R, local, v);
    for (int i = 0; i < 3; i++) out[i] = P[i] + v[i];
  };
  auto diff = [](const float a[3], const float c[3], double out[3]) {
    for (int i = 0; i < 3; i++) out[i] = (double)a[i] - c[i];
  };

  set_pose(b->bodies[BIKE_FRAME], P, R);

  double steer_axis[3];
  diff(m.fork_upper_position, m.fork_lower_position, steer_axis);
  double steer_length = std::sqrt(steer_axis[0] * steer_axis[0] + steer_axis[1] * steer_axis[1] + steer_axis[2] * steer_axis[2]);
  // Coinciding fork positions give no direction, and dividing by their zero length would give NaN,
  // so the axis is then straight up.
  if (steer_length > 0)
    for (double& c : steer_axis) c /= steer_length;
  else
    steer_axis[1] = 1;
  dRFromAxisAndAngle(Rs, steer_axis[0], steer_axis[1], steer_axis[2], s.steering);
  mat_mul(R, Rs, RU);
  double local[3], fu[3], v[3];
  diff(m.fork_upper_position, m.frame_position, local);
  frame_point(local, fu);
  set_pose(b->bodies[BIKE_FORK_UPPER], fu, RU);

  dRFromAxisAndAngle(Rw, 1, 0, 0, s.swingarm);
  mat_mul(R, Rw, RS);
  double pivot[3], sw[3];
  diff(m.swingarm_pivot, m.frame_position, local);
  frame_point(local, pivot);
  // The pivot moves with the frame and the centre swings around it, so just the stretch from pivot
  // to centre is turned by RS.
  diff(m.swingarm_position, m.swingarm_pivot, local);
  mat_vec(RS, local, v);
  for (int i = 0; i < 3; i++) sw[i] = pivot[i] + v[i];
  set_pose(b->bodies[BIKE_SWINGARM], sw, RS);

  // The fork lower slides along the steering axis, toward the fork upper
  // when the slider position is negative.
  double fl[3], axis_world[3];
  diff(m.fork_lower_position, m.fork_upper_position, local);
  mat_vec(RU, local, v);
  mat_vec(RU, steer_axis, axis_world);
  // The axis runs from the fork lower to the upper, so a slider at -0.2 adds 0.2 along it and
  // shortens the fork.
  for (int i = 0; i < 3; i++) fl[i] = fu[i] + v[i] - s.fork * axis_world[i];
  set_pose(b->bodies[BIKE_FORK_LOWER], fl, RU);

  // An axle hinge measures the fork or swingarm against the wheel, so the
  // wheel turns the other way round.
  double fw[3], rw[3];
  diff(m.front_wheel.position, m.fork_lower_position, local);
  mat_vec(RU, local, v);
  for (int i = 0; i < 3; i++) fw[i] = fl[i] + v[i];
  dRFromAxisAndAngle(Rwheel, 1, 0, 0, -s.front_wheel);
  mat_mul(RU, Rwheel, Rbody);
  set_pose(b->bodies[BIKE_FRONT_WHEEL], fw, Rbody);
  diff(m.rear_wheel.position, m.swingarm_position, local);
  mat_vec(RS, local, v);
  for (int i = 0; i < 3; i++) rw[i] = sw[i] + v[i];
  dRFromAxisAndAngle(Rwheel, 1, 0, 0, -s.rear_wheel);
  mat_mul(RS, Rwheel, Rbody);
  set_pose(b->bodies[BIKE_REAR_WHEEL], rw, Rbody);

  dBodyID rider = b->bodies[BIKE_RIDER];
  double rider_p[3];
  dMatrix3 rider_r;
  if (version == 5) {
    for (int i = 0; i < 3; i++) rider_p[i] = P[i] + s.rider_offset[i];
    dQuaternion rq = {s.rider_quaternion[0], s.rider_quaternion[1], s.rider_quaternion[2], s.rider_quaternion[3]};
    dQtoR(rq, rider_r);
  } else {
    double dir[3];
    for (int i = 0; i < 3; i++) dir[i] = m.rider_slide_direction[i];
    double l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (l > 0)
      for (double& c : dir) c /= l;
    // Version 4 knows the rider as a place along the slide: a range of -1 to 1 and a rider_slide
    // of 0.25 give -0.5.
    double slide = m.rider_slide_range[0] + (m.rider_slide_range[1] - m.rider_slide_range[0]) * s.rider_slide;
    diff(m.rider_position, m.frame_position, local);
    for (int i = 0; i < 3; i++) local[i] += slide * dir[i];
    frame_point(local, rider_p);
    memcpy(rider_r, R, sizeof(dMatrix3));
  }
  set_pose(rider, rider_p, rider_r);

  int low = s.control & 7, foot = (s.control >> 3) & 1, high = s.control >> 4;
  if (low == 7) {
    if (b->crash_timer == 0) bike_start_crash(b);
    dJointAttach(b->joints[BIKE_RIDER_JOINT], nullptr, nullptr);
    b->controls.throttle = 0;
    // Adding 1 keeps the timer off 0, which means riding: a high part of 0 gives 1 and 15 gives
    // 128.
    b->crash_timer = high * 127 / 15 + 1;
  } else {
    // Coming out of a crash, the joint is attached and placed while the rider sits at the model's
    // rest pose on the frame, so that its reference is that pose. The rider then goes back to the
    // decoded pose.
    if (b->crash_timer != 0) {
      double rest[3];
      diff(m.rider_position, m.frame_position, local);
      frame_point(local, rest);
      set_pose(rider, rest, R);
      dJointAttach(b->joints[BIKE_RIDER_JOINT], rider, b->bodies[BIKE_FRAME]);
      bike_place_rider_joint(b);
      set_pose(rider, rider_p, rider_r);
    }
    b->crash_timer = 0;
    // The record can hold gear 6, so it is cut to 5 before it indexes gear_ratios. Gears without a
    // positive ratio are then stepped down, as far as 0.
    int gear = low < 5 ? low : 5;
    while (gear > 0 && !(m.gear_ratios[gear] > 0)) gear--;
    b->controls.gear = gear;
    b->controls.throttle = (float)clamp_d(high / 15.0, 0, 1);
  }

  bike_step_crashed_legs(b);
  // Each call raises the blend by eight times the tick length, up to 1. These lines do not lower
  // it when the foot bit is clear.
  if (b->crash_timer != 0 || foot) {
    float blend = b->controls.foot_down + (float)(8 * h);
    b->controls.foot_down = blend > 1 ? 1 : blend;
  }

  b->engine_speed = (float)(s.rpm * RAD_S_PER_RPM);

  // Velocities are the change of pose over the elapsed time: a body that moved 0.5 in 0.1 seconds
  // gets 5. Without elapsed ticks or remembered rotations there is nothing to divide, and the
  // bodies keep the velocities they have.
  if (ticks > 0 && remember) {
    double dt = ticks * h;
    for (int i = 0; i < BIKE_BODIES; i++) {
      const dReal* p = dBodyGetPosition(b->bodies[i]);
      const dReal* q = dBodyGetQuaternion(b->bodies[i]);
      double nq[4] = {q[0], q[1], q[2], q[3]}, w[3];
      bike_rotation_vector(old_q[i], nq, w);
      physics_set_linear_vel(b->bodies[i], (p[0] - b->last_positions[i][0]) / dt,
                             (p[1] - b->last_positions[i][1]) / dt, (p[2] - b->last_positions[i][2]) / dt);
      physics_set_angular_vel(b->bodies[i], w[0] / dt, w[1] / dt, w[2] / dt);
    }
  }
  // Stored after the velocities are worked out, or every difference above would be zero. The next
  // snapshot measures its movement from here.
  for (int i = 0; i < BIKE_BODIES; i++) {
    const dReal* p = dBodyGetPosition(b->bodies[i]);
    for (int k = 0; k < 3; k++) b->last_positions[i][k] = (float)p[k];
  }
  return 1;
}
