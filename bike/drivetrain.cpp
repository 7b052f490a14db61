// Engine, clutch, gearbox and brakes, and the cancelling of the joints'
// own reactions on the frame.
#include <cmath>

#include "bike/bike.h"
#include "bike/dynamics_util.h"

using namespace dyn;

namespace {

// Overall reduction from the engine to the rear wheel in the current gear.
float overall_ratio(const bike* b) {
  // The gear is clamped into 0..BIKE_GEARS - 1 before it indexes gear_ratios, so an out-of-range
  // control value cannot read outside the table.
  const int g = b->controls.gear < 0 ? 0 : b->controls.gear >= BIKE_GEARS ? BIKE_GEARS - 1 : b->controls.gear;
  return b->model.primary_ratio * b->model.gear_ratios[g] * b->setup.final_drive;
}

// Into -pi..pi; a value too large to wrap meaningfully restarts at 0.
float wrap_angle(float a) {
  // The bound also protects the loops below: a large enough float does not change when 2 pi is
  // subtracted, so the loop would never end.
  if (!std::isfinite(a) || std::fabs(a) > 1e6f) return 0;
  const float two_pi = 2 * PI;
  while (a > PI) a -= two_pi;
  while (a < -PI) a += two_pi;
  return a;
}

// Shifts by the rpm the engine would turn at if it were locked to the rear wheel, not by
// engine_speed, so a slipping clutch does not cause a shift.
void auto_shift(bike* b) {
  if (!(b->flags & BIKE_FLAG_AUTO_SHIFT)) return;
  if (!(dJointGetHingeAngle(b->joints[BIKE_SWINGARM_PIVOT]) < -0.01)) return;
  // Shifts are considered on one tick in 32, which leaves the bike time to respond before the next
  // one.
  if ((current_tick & 31) != 0) return;
  const contact_report& r = b->rear_wheel.report;
  if (r.depth > 0 && vec_len2(r.velocity) > 4) return;
  // 9.549296 is 60 / (2 pi), from radians per second to rpm.
  const float rpm = overall_ratio(b) * (float)dJointGetHingeAngleRate(b->joints[BIKE_REAR_AXLE]) * 9.549296f;
  int g = b->controls.gear;
  if (rpm < b->model.shift_down_rpm)
    g--;
  else if (rpm > b->model.shift_up_rpm)
    g++;
  else
    return;
  // After clamping, gears without a positive ratio are stepped over downwards. An upshift from 4
  // into a gear 5 with ratio 0 therefore ends in 4 again.
  g = g < 0 ? 0 : g > BIKE_GEARS - 1 ? BIKE_GEARS - 1 : g;
  while (g > 0 && !(b->model.gear_ratios[g] > 0)) g--;
  b->controls.gear = g;
}

}  // namespace

float bike_engine_rpm(const bike* b) { return b->engine_speed * 9.549296f; }

// Interpolates two torque curves with a point every 500 rpm, then blends from closed to full by
// the throttle. At 3250 rpm x is 6.5, so points 6 and 7 count half each, if the tables reach that
// far.
float bike_engine_torque(const bike* b) {
  const float x = clampf(bike_engine_rpm(b) * 0.002f, 0, BIKE_TORQUE_POINTS - 1);
  int i = (int)std::floor(x);
  int j = i + 1;
  i = i < 0 ? 0 : i > BIKE_TORQUE_POINTS - 1 ? BIKE_TORQUE_POINTS - 1 : i;
  // At the top of the table i and j are both the last point, so its value is held for higher rpm.
  j = j > BIKE_TORQUE_POINTS - 1 ? BIKE_TORQUE_POINTS - 1 : j;
  const float f = x - (float)i;
  const bike_model& m = b->model;
  const float c = m.closed_torque[i] + (m.closed_torque[j] - m.closed_torque[i]) * f;
  const float o = m.full_torque[i] + (m.full_torque[j] - m.full_torque[i]) * f;
  const float T = c + (o - c) * b->controls.throttle;
  // With only the rear wheel down, drive torque is cut to 0 but engine braking stays, unless the
  // frame already turns about its own x axis at -0.03125 or below.
  if ((b->flags & BIKE_FLAG_STOP_WHEELIES) && !touches(b->front_wheel) && touches(b->rear_wheel)) {
    float w[3];
    own_angular_velocity(b->bodies[BIKE_FRAME], w);
    if (w[0] > -0.03125f) return std::fmin(T, 0.0f);
  }
  return T;
}

// Treats the clutch as a twisted spring between engine_angle and the wheel's hinge angle. The
// shift comes first so that the torque, the clutch and the engine update all use the same gear.
void bike_step_drivetrain(bike* b) {
  auto_shift(b);
  const float T = bike_engine_torque(b);
  dJointID rear_axle = b->joints[BIKE_REAR_AXLE];
  const float wheel_angle = (float)dJointGetHingeAngle(rear_axle);
  const float wheel_rate = (float)dJointGetHingeAngleRate(rear_axle);
  // Both angles are kept at the wheel side of the gearing. The difference is taken the short way
  // round: 3.0 against -3.0 gives 6.0, which becomes about -0.28.
  float e = b->engine_angle - wheel_angle;
  if (e > PI)
    e -= 2 * PI;
  else if (e < -PI)
    e += 2 * PI;

  const float lever = b->controls.clutch;
  const float rpm = bike_engine_rpm(b), A = b->setup.auto_clutch_rpm;
  // The automatic clutch closes linearly over 2000 rpm above A, never further than the lever: with
  // A = 1500, 2500 rpm gives 0.5, or 0.3 if the lever is at 0.3.
  float c = rpm <= A + 2000 ? std::fmin(clampf((rpm - A) / 2000, 0, 1), lever) : lever;

  const float N = overall_ratio(b);
  const bike_model& m = b->model;
  const float s = clampf((b->engine_speed - N * wheel_rate) * m.clutch_damping, -500, 500);
  float F = m.clutch_stiffness * e + s;
  // Under engine braking the automatic clutch stays as engaged as the lever.
  if (F < 0) c = lever;
  F = clampf(F, -1e6f, 1e6f);

  // The spring may twist by at most c * pi / 4; beyond that engine_angle is dragged along, which
  // is the clutch slipping. F was computed before this, so the limit shows in the next tick's
  // force.
  const float windup = c * PI / 4;
  if (e > windup)
    b->engine_angle = wheel_angle + windup;
  else if (e < -windup)
    b->engine_angle = wheel_angle - windup;

  // Engagement counts squared, so a half closed clutch passes a quarter of the torque. The frame
  // takes the opposite of what the wheel gets.
  const float t = c * c * F;
  physics_add_rel_torque(b->bodies[BIKE_REAR_WHEEL], -t, 0, 0);
  physics_add_rel_torque(b->bodies[BIKE_FRAME], t, 0, 0);

  // Without a usable ratio or inertia the engine is left where it is
  // rather than given an infinite speed.
  if (N > 0 && b->engine_inertia > 0) {
    // t acts at the wheel, hence t / N at the engine. The new speed then moves the angle, divided
    // by N to stay in wheel terms.
    const float speed = b->engine_speed + H * (T - t / N) / b->engine_inertia;
    b->engine_speed = std::isfinite(speed) ? speed : 0;
    b->engine_angle = wrap_angle(b->engine_angle + H * b->engine_speed / N);
  }

  float fb = b->setup.front_brake_torque * b->controls.front_brake;
  const contact_report& fr = b->front_wheel.report;
  if ((b->flags & BIKE_FLAG_FRONT_ANTILOCK) && fr.depth > 0 && vec_len2(fr.velocity) > 4) fb = 0;
  if ((b->flags & BIKE_FLAG_STOP_STOPPIES) && fr.depth > 0 && !touches(b->rear_wheel)) fb = 0;
  // The brake is a joint motor aiming at speed 0 with the brake torque as its force limit, so it
  // can only resist turning; a limit of 0 releases it.
  physics_set_joint_param(b->joints[BIKE_FRONT_AXLE], dParamVel, 0);
  physics_set_joint_param(b->joints[BIKE_FRONT_AXLE], dParamFMax, fb);

  float rb = b->setup.rear_brake_torque * b->controls.rear_brake;
  const contact_report& rr = b->rear_wheel.report;
  if ((b->flags & BIKE_FLAG_REAR_ANTILOCK) && rr.depth > 0 && vec_len2(rr.velocity) > 4) rb = 0;
  physics_set_joint_param(rear_axle, dParamVel, 0);
  physics_set_joint_param(rear_axle, dParamFMax, rb);
}

// Sums the forces and torques the joints put on both of their bodies, taken about the frame's
// origin, and applies the opposite to the frame. Exactly balanced pairs sum to zero, so only the
// remainder is cancelled.
void bike_cancel_joint_reactions(bike* b) {
  if (!(current_tick > 1) || b->crash_timer) return;
  const dReal* fp = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  double F[3] = {0, 0, 0}, M[3] = {0, 0, 0};
  for (int i = 0; i < BIKE_JOINTS; i++) {
    dBodyID b1 = dJointGetBody(b->joints[i], 0), b2 = dJointGetBody(b->joints[i], 1);
    // The sums are applied after the loop, so a detached joint means no correction at all rather
    // than a partial one.
    if (!b1 || !b2) return;
    const dJointFeedback& fb = b->joint_feedback[i];
    const dReal* p1 = dBodyGetPosition(b1);
    const dReal* p2 = dBodyGetPosition(b2);
    double r1[3], r2[3];
    for (int k = 0; k < 3; k++) r1[k] = p1[k] - fp[k], r2[k] = p2[k] - fp[k];
    for (int k = 0; k < 3; k++) {
      F[k] += fb.f1[k] + fb.f2[k];
      M[k] += fb.t1[k] + fb.t2[k];
    }
    // Adds r x f for both bodies, moving each force from its body's position to the frame's
    // origin.
    M[0] += r1[1] * fb.f1[2] - r1[2] * fb.f1[1] + r2[1] * fb.f2[2] - r2[2] * fb.f2[1];
    M[1] += r1[2] * fb.f1[0] - r1[0] * fb.f1[2] + r2[2] * fb.f2[0] - r2[0] * fb.f2[2];
    M[2] += r1[0] * fb.f1[1] - r1[1] * fb.f1[0] + r2[0] * fb.f2[1] - r2[1] * fb.f2[0];
  }
  physics_add_force(b->bodies[BIKE_FRAME], -F[0], -F[1], -F[2]);
  physics_add_torque(b->bodies[BIKE_FRAME], -M[0], -M[1], -M[2]);
}
