// The physics step's terms against numbers worked by hand from their
// formulas: fork and shock springs, the rider springs, the steering torques
// (arcade too) and the bump timer, the joint reaction cancelling, the sum
// of one whole step, crashes, the feet and the pivot.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_draw.h"
#include "bike/physics_guard.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/race.h"
#include "tests/bike/bike_test_support.h"

namespace {

const float PI = 3.14159265358979f;

class PhysicsTerms : public flat_field_bike_test {
 protected:
  void SetUp() override {
    // High above the ground: nothing touches unless a test says so.
    start(40);
  }
  // Turns a body by angle about the line through anchor along axis.
  static void turn_body(dBodyID body, const dReal anchor[3], const dReal axis[3], float angle) {
    dMatrix3 r, out;
    dRFromAxisAndAngle(r, axis[0], axis[1], axis[2], angle);
    const dReal* p = dBodyGetPosition(body);
    const dReal d[3] = {p[0] - anchor[0], p[1] - anchor[1], p[2] - anchor[2]};
    dReal q[3];
    for (int i = 0; i < 3; i++) q[i] = anchor[i] + r[i * 4] * d[0] + r[i * 4 + 1] * d[1] + r[i * 4 + 2] * d[2];
    dBodySetPosition(body, q[0], q[1], q[2]);
    dMultiply0(out, r, dBodyGetRotation(body), 3, 3, 3);
    dBodySetRotation(body, out);
  }
  // Turns the whole bike by angle about a world axis through the frame.
  void turn_bike(const dReal axis[3], float angle) {
    const dReal* f = dBodyGetPosition(b->bodies[BIKE_FRAME]);
    const dReal anchor[3] = {f[0], f[1], f[2]};
    for (dBodyID body : b->bodies) turn_body(body, anchor, axis, angle);
  }
  // One physics step with the contacts it makes held back for the test.
  std::vector<physics_queued_contact> step_keeping_contacts() {
    physics_contact_queue queue;
    physics_queue_contacts(&queue);
    bike_physics_step(b, 1);
    physics_queue_contacts(nullptr);
    return queue.contacts;
  }
  static void torque_of(dBodyID body, float out[3]) {
    const dReal* t = dBodyGetTorque(body);
    for (int i = 0; i < 3; i++) out[i] = (float)t[i];
  }
  static void force_of(dBodyID body, float out[3]) {
    const dReal* f = dBodyGetForce(body);
    for (int i = 0; i < 3; i++) out[i] = (float)f[i];
  }
  // The steering axis in world coordinates (the frame stands unturned).
  void steering_axis(float out[3]) const {
    const bike_model& m = b->model;
    float l = 0;
    for (int i = 0; i < 3; i++) {
      out[i] = m.fork_upper_position[i] - m.fork_lower_position[i];
      l += out[i] * out[i];
    }
    for (int i = 0; i < 3; i++) out[i] /= std::sqrt(l);
  }
};

// Fork force over its travel: travel 1 ft and oil level 0.25 ft, so the air
// spring at half travel is 82.46169 x (1.25 / 0.75 - 1).
TEST_F(PhysicsTerms, ForkForceAcrossItsTravel) {
  const struct {
    float x, spring, preload, force;
  } cases[] = {
      {0, 40, 0.1f, 0},             // full extension: the ramp is 0
      {-1.0f / 64, 40, 0.1f, 2.8344f},  // half way up the ramp
      {-1.0f / 32, 40, 0.1f, 7.3644f},  // the ramp complete
      {-0.25f, 40, 0.1f, 34.6154f},
      {-0.5f, 0, 0, 54.9745f},          // the air spring alone
      {-0.5f, 40, 0.1f, 78.9745f},
      {-0.9f, 40, 0.1f, 252.0443f},     // the air spring stiffens near the end
      {-0.25f, 40, -1, -9.3846f},       // pulled out: the motor turns round
  };
  dJointID slider = b->joints[BIKE_FORK_SLIDER];
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    b->model.fork_travel = 1;
    b->setup.fork_oil = 0.25f;
    b->setup.fork_spring = c.spring;
    b->setup.fork_preload = c.preload;
    dVector3 axis;
    dJointGetSliderAxis(slider, axis);
    // The slider's position grows along its axis: move the lower leg by x.
    for (int body : {BIKE_FORK_LOWER, BIKE_FRONT_WHEEL}) {
      const dReal* p = dBodyGetPosition(b->bodies[body]);
      dBodySetPosition(b->bodies[body], p[0] - axis[0] * c.x, p[1] - axis[1] * c.x, p[2] - axis[2] * c.x);
    }
    ASSERT_NEAR(dJointGetSliderPosition(slider), c.x, 1e-5) << c.x;
    bike_physics_step(b, 1);
    EXPECT_NEAR(dJointGetSliderParam(slider, dParamFMax), std::fabs(c.force), 2e-3) << c.x << " " << c.preload;
    EXPECT_EQ(dJointGetSliderParam(slider, dParamVel), c.force >= 0 ? 1000 : -1000) << c.x;
    dJointGroupEmpty(contact_group);
  }
}

// Shock torque at the swingarm pivot: travel 0.5 rad, linkage 2 and 3,
// spring 100, preload 0.05; at a = -0.25 the ratio is 3 and the stroke 1.25.
TEST_F(PhysicsTerms, ShockTorqueAtTheSwingarm) {
  const struct {
    float angle, torque;
  } cases[] = {{0, 0}, {-0.5f / 64, 8.2767f}, {-0.5f / 32, 23.4045f}, {-0.25f, 390}, {-0.5f, 1220}};
  dJointID pivot = b->joints[BIKE_SWINGARM_PIVOT];
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    b->model.swingarm_travel = 0.5f;
    b->model.linkage_ratio[0] = 2, b->model.linkage_ratio[1] = 3;
    b->setup.shock_spring = 100;
    b->setup.shock_preload = 0.05f;
    dVector3 anchor, axis;
    dJointGetHingeAnchor(pivot, anchor);
    dJointGetHingeAxis(pivot, axis);
    // The hinge angle is the swingarm's turn against the frame.
    float turn = c.angle;
    turn_body(b->bodies[BIKE_SWINGARM], anchor, axis, -turn);
    if (std::fabs(dJointGetHingeAngle(pivot) - c.angle) > 1e-4) {
      turn_body(b->bodies[BIKE_SWINGARM], anchor, axis, 2 * turn);
    }
    ASSERT_NEAR(dJointGetHingeAngle(pivot), c.angle, 1e-4) << c.angle;
    bike_physics_step(b, 1);
    EXPECT_NEAR(dJointGetHingeParam(pivot, dParamFMax), c.torque, 2e-3 * (1 + c.torque)) << c.angle;
    EXPECT_EQ(dJointGetHingeParam(pivot, dParamVel), 1000) << c.angle;
    dJointGroupEmpty(contact_group);
  }
}

// The two rider springs for a rider moved off his seat by a known offset
// (and turned, which they ignore), the bike at rest. Forward spring 2,
// vertical spring 3 and damping 1.5: the fore-and-aft spring is
// k = 1200 + 100 |f| undamped, the vertical k = 1200, c = 150; out of
// their range both are 2500, 2500. Each is a contact (rider, frame) at the
// rider's centre whose normal points into the rider, so the rider gets
// k x depth along it and the frame the opposite, with its moment about
// the frame's centre.
TEST_F(PhysicsTerms, RiderSpringsForADisplacedRider) {
  const struct {
    const char* name;
    float pitch, dab, lean;
    float offset[3];  // the rider's move in world coordinates
    float fore_k, fore_c, fore_force[3];
    float vert_k, vert_c, vert_force[3];
  } cases[] = {
      // ez = -0.3, ey = 0: f = -0.3; g = 0.125 holds him up.
      {"back and to the right", 0, 0, 0, {0.5f, 0, 0.3f}, 1230, 0, {0, 0, -369}, 1200, 150, {0, 150, 0}},
      // ez = 0.3, s = -0.2: f = 0.5 pushes him back.
      {"forward, leaning", 0, 0, 0.2f, {0, 0, -0.3f}, 1250, 0, {0, 0, 625}, 1200, 150, {0, 150, 0}},
      // ey = 0.4: s = 0.2, f = -0.2; g = 0.525.
      {"sunk into the seat", 0, 0, 0, {0, -0.4f, 0}, 1220, 0, {0, 0, -244}, 1200, 150, {0, 630, 0}},
      // With the foot down: s = 0.4, f = -0.4; g = 0.025.
      {"sunk, foot down", 0, 1, 0, {0, -0.4f, 0}, 1240, 0, {0, 0, -496}, 1200, 150, {0, 30, 0}},
      {"forward 0.7, still soft", 0, 0, 0, {0, 0, -0.7f}, 1270, 0, {0, 0, 889}, 1200, 150, {0, 150, 0}},
      {"forward 0.8, the hard stop", 0, 0, 0, {0, 0, -0.8f}, 2500, 2500, {0, 0, 2000}, 1200, 150, {0, 150, 0}},
      {"back 0.8, the hard stop", 0, 0, 0, {0, 0, 0.8f}, 2500, 2500, {0, 0, -2000}, 1200, 150, {0, 150, 0}},
      // ey = -0.9: g = -0.775 pulls him down; s = -0.45, f = 0.45.
      {"lifted 0.9", 0, 0, 0, {0, 0.9f, 0}, 1245, 0, {0, 0, 560.25f}, 2500, 2500, {0, -1937.5f, 0}},
      // ey = 0.6: g = 0.725; s = 0.3, f = -0.3.
      {"sunk 0.6", 0, 0, 0, {0, -0.6f, 0}, 1230, 0, {0, 0, -369}, 2500, 2500, {0, 1812.5f, 0}},
      // The bike pitched nose up by 0.2 rad, the rider 0.3 ft back in
      // the world: ez = -0.3 cos 0.2, ey = -0.3 sin 0.2, and the springs
      // act along the frame's axes, not the world's.
      {"nose up by 0.2 rad", 0.2f, 0, 0, {0, 0, 0.3f}, 1226.42196f, 0, {0, 64.37774f, -317.58537f}, 1200, 150,
       {0, 76.91469f, 15.59138f}},
  };
  dBodyID rider = b->bodies[BIKE_RIDER], frame = b->bodies[BIKE_FRAME];
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    const dReal x_axis[3] = {1, 0, 0}, y_axis[3] = {0, 1, 0};
    turn_bike(x_axis, c.pitch);
    bike_setup& s = b->setup;
    s.rider_forward_spring = 2, s.rider_vertical_spring = 3, s.rider_vertical_damping = 1.5f;
    s.rider_forward_damping = 0.5f;
    b->controls.dab = c.dab;
    b->controls.lean = c.lean;
    const dReal* seat = dBodyGetPosition(rider);
    dBodySetPosition(rider, seat[0] + c.offset[0], seat[1] + c.offset[1], seat[2] + c.offset[2]);
    const dReal* moved = dBodyGetPosition(rider);
    const dReal centre[3] = {moved[0], moved[1], moved[2]};
    turn_body(rider, centre, y_axis, 0.4f);
    const std::vector<physics_queued_contact> all = step_keeping_contacts();
    std::vector<physics_queued_contact> springs;
    for (const auto& q : all)
      if (q.first == rider && q.second == frame) springs.push_back(q);
    ASSERT_EQ(springs.size(), 2u) << c.name;
    const dReal* p = dBodyGetPosition(rider);
    const dReal* fp = dBodyGetPosition(frame);
    // Fore and aft first, then vertical.
    const struct {
      float k, c;
      const float* force;
    } want[2] = {{c.fore_k, c.fore_c, c.fore_force}, {c.vert_k, c.vert_c, c.vert_force}};
    for (int n = 0; n < 2; n++) {
      const dContact& k = springs[n].contact;
      const double cfm = k.surface.soft_cfm, erp = k.surface.soft_erp;
      // Back from soft ERP h k / (h k + c) and soft CFM 1 / (h k + c).
      const double stiffness = erp / (cfm * TICK_SECONDS), damping = (1 - erp) / cfm;
      EXPECT_NEAR(stiffness, want[n].k, 1e-3 * want[n].k) << c.name << " " << n;
      EXPECT_NEAR(damping, want[n].c, 1e-3 * want[n].k) << c.name << " " << n;
      EXPECT_EQ(k.surface.mu, 0) << c.name;
      // The force each body gets, and the frame's moment about its centre
      // (the rider gets none: the contact is at his centre).
      float on_rider[3], at[3];
      for (int i = 0; i < 3; i++) {
        on_rider[i] = (float)(stiffness * k.geom.depth * k.geom.normal[i]);
        at[i] = (float)(k.geom.pos[i] - fp[i]);
        EXPECT_NEAR(on_rider[i], want[n].force[i], 2e-2f + 1e-4f * std::fabs(want[n].force[i]))
            << c.name << " " << n << " " << i;
        EXPECT_NEAR(k.geom.pos[i], p[i], 1e-4) << c.name << " " << n << " " << i;
      }
      const float* F = want[n].force;
      const float lever[3] = {(float)(p[0] - fp[0]), (float)(p[1] - fp[1]), (float)(p[2] - fp[2])};
      for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3, l = (i + 2) % 3;
        const float moment = -(lever[j] * F[l] - lever[l] * F[j]);
        const float got = -(at[j] * on_rider[l] - at[l] * on_rider[j]);
        EXPECT_NEAR(got, moment, 0.1f + 1e-4f * std::fabs(moment)) << c.name << " " << n << " " << i;
      }
    }
    // The rider joint's own suspension: ERP 0, CFM 1 / (30 x 0.5 + 5).
    EXPECT_EQ(dJointGetHinge2Param(b->joints[BIKE_RIDER_JOINT], dParamSuspensionERP), 0) << c.name;
    EXPECT_NEAR(dJointGetHinge2Param(b->joints[BIKE_RIDER_JOINT], dParamSuspensionCFM), 0.05, 1e-7) << c.name;
    dJointGroupEmpty(contact_group);
  }
}

// The steering torque of one step on an upright bike: roll damping 60,
// steering strength 75, max steering force 400, the landing boost spent.
// The torque goes to the front wheel along the steering axis and its
// opposite to the frame; nothing else adds a torque with the steering
// damper, the clutch and the dab out of the way.
TEST_F(PhysicsTerms, StabilityTorqueBumpTimerAndLeanFollowing) {
  const struct {
    const char* name;
    int ground;
    float roll_rate, steer, bump, direct, speed, max_force, torque;
  } cases[] = {
      {"roll damping", 1, 2, 0, 0, 1, 0, 400, 1.5f * 120},
      {"clamped to the max force", 1, 5, 0, 0, 1, 0, 400, 400},
      {"max force 0", 1, 2, 1, 0, 1, 0, 0, 0},
      {"input torque", 1, 0, 0.5f, 0, 1, 0, 400, 1.5f * 37.5f},
      {"bump 256 reverses in full", 1, 2, 0, 257, 1, 0, 400, -1.5f * 120},
      {"bump 224 reverses half", 1, 2, 0, 225, 1, 0, 400, -1.5f * 60},
      {"bump 96 clamps to 100", 1, 2, 0, 97, 1, 0, 400, 1.5f * 100},
      {"bump 96 below the clamp", 1, 1, 0, 97, 1, 0, 400, 1.5f * 60},
      // In the air: only the bar's centring (0 here) and the steer input.
      {"in the air", 0, 2, 0.5f, 0, 1, 0, 400, 1.5f * 37.5f},
      // Half lean-following at 10 ft/s: A = lim (1 - (8/9)^4), the rate
      // asked is -2.5 A, and J saturates at the steering strength; the
      // input torque, already scaled by the direct share, is scaled again.
      {"lean following", 1, 0, 1, 0, 0.5f, 10, 400, 1.5f * (18.75f + 37.5f)},
  };
  float axis[3];
  steering_axis(axis);
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    bike_setup& s = b->setup;
    s.roll_damping = 60, s.leveling = 20, s.steering_strength = 75, s.direct_steering = c.direct;
    s.max_steering_force = c.max_force, s.steering_damping = 0, s.slow_damping_speed = 0;
    b->landing_boost = 1;
    b->bump_timer = c.bump;
    b->controls.steer = c.steer;
    b->controls.clutch = 0;
    b->front_wheel.report.depth = c.ground ? 0.01f : 0;
    b->rear_wheel.report.depth = 0;
    // The frame rolls about its own z axis; the front wheel spins forward.
    dBodySetAngularVel(b->bodies[BIKE_FRAME], 0, 0, c.roll_rate);
    dBodySetLinearVel(b->bodies[BIKE_FRAME], 0, 0, -c.speed);
    dBodySetAngularVel(b->bodies[BIKE_FRONT_WHEEL], -10, 0, 0);
    ASSERT_GT(dJointGetHingeAngleRate(b->joints[BIKE_FRONT_AXLE]), PI / 4) << c.name;
    bike_physics_step(b, 1);
    float wheel[3], frame[3];
    torque_of(b->bodies[BIKE_FRONT_WHEEL], wheel);
    torque_of(b->bodies[BIKE_FRAME], frame);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(wheel[i], c.torque * axis[i], 1e-3f * (1 + std::fabs(c.torque))) << c.name << " " << i;
      EXPECT_NEAR(frame[i], -c.torque * axis[i], 1e-3f * (1 + std::fabs(c.torque))) << c.name << " " << i;
    }
    dJointGroupEmpty(contact_group);
  }
}

// Arcade steering on a bike at rest, roll damping R: a roll motor about the
// frame's z axis toward the lean -steer x pi/4 at (1.5 - 0.5 K) x 16 x
// min(error, 1/16) rad/s with K = clamp((R - 40) / 40, 0, 1), 1000 lbf ft;
// the bars servoed toward the front slip angle - steer / 2, times the
// steering strength 75, along the steering axis; and the tail damper,
// -0.25 x the velocity of the frame point 20 ft behind, at that point.
TEST_F(PhysicsTerms, ArcadeSteering) {
  const struct {
    const char* name;
    int axis;  // the whole bike turned about world x (0) or z (2)
    float angle, steer, roll_damping;
    float bike_velocity[3];   // of every body
    float wheel_velocity[3];  // then of the front wheel
    float motor_speed, servo_torque;
  } cases[] = {
      {"upright, bars straight", 2, 0, 0, 60, {0, 0, 0}, {0, 0, 0}, 0, 0},
      // A lean of 0.3 to the left: the error is capped at 1/16, K = 0.5.
      {"leaning left", 2, 0.3f, 0, 60, {0, 0, 0}, {0, 0, 0}, -1.25f, 0},
      {"small lean, not capped", 2, 0.01f, 0, 60, {0, 0, 0}, {0, 0, 0}, -16 * 1.25f * 0.01f, 0},
      {"leaning right, K at 0", 2, -0.3f, 0, 20, {0, 0, 0}, {0, 0, 0}, 1.5f, 0},
      {"leaning right, K at 1", 2, -0.3f, 0, 100, {0, 0, 0}, {0, 0, 0}, 1.0f, 0},
      // Full right steer asks a lean of -pi/4; the servo's error is held
      // to 0.25, less 1/32: f = 8 x -0.21875 + 1/2400, halved and held to
      // -2/3, times 75.
      {"full right steer", 2, 0, 1, 60, {0, 0, 0}, {0, 0, 0}, -1.25f, -50},
      {"full left steer, leaning right", 2, -0.3f, -1, 60, {0, 0, 0}, {0, 0, 0}, 1.25f, 50},
      // Pitched, the motor's axis is the frame's z axis, not the world's.
      {"full right steer, nose up", 0, 0.2f, 1, 60, {0, 0, 0}, {0, 0, 0}, -1.25f, -50},
      // The servo's dead band: an error of 0.025 gives nothing, while the
      // roll motor still asks 16 x 1.25 x pi/80.
      {"a touch of steer", 2, 0, 0.05f, 60, {0, 0, 0}, {0, 0, 0}, -16 * 1.25f * PI / 80, 0},
      // Error 0.05: (8 x (0.05 - 1/32) - 1/2400) / 2 x 75 the other way.
      {"a little steer", 2, 0, 0.1f, 60, {0, 0, 0}, {0, 0, 0}, -1.25f, -5.609375f},
      // The front wheel sliding right at 0.5 ft/s, rolling at 10: slip angle
      // atan2(0.5, 10 s.y) = 0.0559424 with s the unit steering axis; the
      // servo turns the bars into it: (8 x 0.0246924 - 1/2400) / 2 x 75.
      {"front wheel sliding", 2, 0, 0, 60, {0, 0, 0}, {0.5f, 0, -10}, 0, 7.392142f},
      // Every body drifting at (0.6, 0, -0.8): the front wheel's speed of 1
      // ft/s at most gives no slip angle; the tail damper pushes back.
      {"drifting slowly", 2, 0, 0, 60, {0.6f, 0, -0.8f}, {0.6f, 0, -0.8f}, 0, 0},
  };
  dBodyID frame = b->bodies[BIKE_FRAME], wheel = b->bodies[BIKE_FRONT_WHEEL];
  float model_axis[3];
  steering_axis(model_axis);
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    b->flags = BIKE_FLAGS_DEFAULT | BIKE_FLAG_ARCADE;
    b->setup.roll_damping = c.roll_damping;
    b->setup.steering_strength = 75;
    b->setup.steering_damping = 0;
    b->controls.clutch = 0;
    b->controls.steer = c.steer;
    dReal about[3] = {0, 0, 0};
    about[c.axis] = 1;
    turn_bike(about, c.angle);
    for (dBodyID body : b->bodies)
      dBodySetLinearVel(body, c.bike_velocity[0], c.bike_velocity[1], c.bike_velocity[2]);
    dBodySetLinearVel(wheel, c.wheel_velocity[0], c.wheel_velocity[1], c.wheel_velocity[2]);
    bike_physics_step(b, 1);

    // The one angular motor of the tick on the frame, against the world.
    dJointID motor = nullptr;
    for (int i = 0; i < dBodyGetNumJoints(frame); i++) {
      dJointID j = dBodyGetJoint(frame, i);
      if (dJointGetType(j) == dJointTypeAMotor) {
        EXPECT_EQ(motor, nullptr) << c.name;
        motor = j;
      }
    }
    ASSERT_NE(motor, nullptr) << c.name;
    EXPECT_EQ(dJointGetBody(motor, 1), nullptr) << c.name;
    EXPECT_NEAR(dJointGetAMotorParam(motor, dParamVel), c.motor_speed, 1e-5) << c.name;
    EXPECT_EQ(dJointGetAMotorParam(motor, dParamFMax), 1000) << c.name;
    dVector3 motor_axis;
    dJointGetAMotorAxis(motor, 0, motor_axis);
    const float z_axis[3] = {0, c.axis == 0 ? -std::sin(c.angle) : 0, c.axis == 0 ? std::cos(c.angle) : 1};
    for (int i = 0; i < 3; i++) EXPECT_NEAR(motor_axis[i], z_axis[i], 1e-6) << c.name << " " << i;

    // The bike is turned, and the steering axis with it.
    const float co = std::cos(c.angle), si = std::sin(c.angle);
    const float* m = model_axis;
    const float axis[3] = {c.axis == 2 ? co * m[0] - si * m[1] : m[0],
                           c.axis == 2 ? si * m[0] + co * m[1] : co * m[1] - si * m[2],
                           c.axis == 2 ? m[2] : si * m[1] + co * m[2]};
    // The tail damper's force at the frame point (0, 0, 20), itself turned.
    const float tail[3] = {0, c.axis == 0 ? -20 * si : 0, c.axis == 0 ? 20 * co : 20};
    float damper[3], moment[3];
    for (int i = 0; i < 3; i++) damper[i] = -0.25f * c.bike_velocity[i];
    for (int i = 0; i < 3; i++) {
      const int j = (i + 1) % 3, l = (i + 2) % 3;
      moment[i] = tail[j] * damper[l] - tail[l] * damper[j];
    }
    float on_wheel[3], on_frame[3], frame_force[3], wheel_force[3];
    torque_of(wheel, on_wheel);
    torque_of(frame, on_frame);
    force_of(frame, frame_force);
    force_of(wheel, wheel_force);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(on_wheel[i], c.servo_torque * axis[i], 1e-3f) << c.name << " " << i;
      EXPECT_NEAR(on_frame[i], -c.servo_torque * axis[i] + moment[i], 1e-3f) << c.name << " " << i;
      EXPECT_NEAR(frame_force[i], damper[i], 1e-5f) << c.name << " " << i;
      EXPECT_EQ(wheel_force[i], 0) << c.name << " " << i;
    }
    dJointGroupEmpty(contact_group);
  }
}

// The steering damper: k (a (a . o) - o) on the front wheel, its opposite on
// the frame, whatever the spin about the axle; taken implicitly, scaled by
// 1 / (1 + k h / I) with I the reduced inertia about that direction through
// the steering head of the wheel, fork and slider against the rest of the
// bike (2.8387 slug ft^2 here, summed with the parallel-axis terms by a
// separate program from the bodies' masses).
TEST_F(PhysicsTerms, SteeringDamperTorque) {
  b->setup.steering_damping = 45;
  b->setup.max_steering_force = 0;
  b->controls.clutch = 0;
  dBodySetAngularVel(b->bodies[BIKE_FRONT_WHEEL], 30, 2, -1);
  bike_physics_step(b, 1);
  float wheel[3], frame[3];
  torque_of(b->bodies[BIKE_FRONT_WHEEL], wheel);
  torque_of(b->bodies[BIKE_FRAME], frame);
  // 45 x (0, -2, 1) x 0.889802.
  const float expected[3] = {0, -80.0821f, 40.0411f};
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(wheel[i], expected[i], 2e-3f) << i;
    EXPECT_NEAR(frame[i], -expected[i], 2e-3f) << i;
  }
}

// One whole step of a bike at rest, turned 0.5 rad about the vertical, the
// front wheel on the ground spinning at 10 rad/s with (-2, 1) rad/s off its
// axle, the frame rolling at 1 rad/s, steer 0.2, the engine 0.1 rad wound
// up at 800 rad/s, last step's reaction known at the rider joint. Every
// body's force and torque is the sum of the terms, in the frame's own
// coordinates then turned into the world:
// - steering: 1.5 x (roll damping 60 x 1 + 75 x 0.2) = 112.5 along the
//   steering axis on the front wheel, its opposite on the frame;
// - steering damper: 45 x (0, 2, -1) x 0.889802 (the implicit scale of the
//   damper test, same line through the same bike) the same way;
// - chain: c = 1 (7639 RPM is beyond the auto clutch's band), t = 2000 x
//   0.1 + clamp(800 x 0.75, 500) = 700: -t about x on the rear wheel, +t on
//   the frame;
// - the rider joint's reaction taken off the frame.
TEST_F(PhysicsTerms, OneStepSumsTheTermsOnEachBody) {
  const float yaw = 0.5f, co = std::cos(yaw), si = std::sin(yaw);
  auto turned = [&](const float v[3], float out[3]) {
    out[0] = co * v[0] + si * v[2];
    out[1] = v[1];
    out[2] = -si * v[0] + co * v[2];
  };
  const dReal up[3] = {0, 1, 0};
  turn_bike(up, yaw);
  bike_setup& s = b->setup;
  s.roll_damping = 60, s.leveling = 20, s.steering_strength = 75, s.direct_steering = 1;
  s.max_steering_force = 400, s.slow_damping_speed = 0, s.steering_damping = 45, s.auto_clutch_rpm = 5000;
  b->model.clutch_stiffness = 2000, b->model.clutch_damping = 0.75f;
  b->landing_boost = 1;
  b->controls.steer = 0.2f;
  b->controls.clutch = 1;
  b->engine_angle = 0.1f;
  b->engine_speed = 800;
  b->front_wheel.report.depth = 0.01f;
  b->rear_wheel.report.depth = 0;
  float w[3];
  const float wheel_spin[3] = {-10, -2, 1}, frame_roll[3] = {0, 0, 1};
  turned(wheel_spin, w);
  dBodySetAngularVel(b->bodies[BIKE_FRONT_WHEEL], w[0], w[1], w[2]);
  turned(frame_roll, w);
  dBodySetAngularVel(b->bodies[BIKE_FRAME], w[0], w[1], w[2]);
  ASSERT_GT(dJointGetHingeAngleRate(b->joints[BIKE_FRONT_AXLE]), PI / 4);
  for (auto& f : b->joint_feedback) f = dJointFeedback{};
  dJointFeedback& r = b->joint_feedback[BIKE_RIDER_JOINT];
  r.f1[0] = 10, r.t1[2] = 3, r.f2[1] = -4, r.t2[0] = 1;
  current_tick = 2;
  bike_physics_step(b, 1);

  float axis[3];
  steering_axis(axis);
  const float steer = 112.5f, damp = 45 * 0.889802f, chain = 700;
  float own_wheel[3], own_frame[3];
  for (int i = 0; i < 3; i++) {
    const float d = i == 1 ? 2 * damp : i == 2 ? -damp : 0;
    own_wheel[i] = steer * axis[i] + d;
    own_frame[i] = -own_wheel[i] + (i == 0 ? chain : 0);
  }
  const float own_rear[3] = {-chain, 0, 0};
  float wheel[3], frame[3], rear[3];
  turned(own_wheel, wheel);
  turned(own_frame, frame);
  turned(own_rear, rear);
  // The reaction: F = f1 + f2, M = t1 + t2 + r1 x f1 with r1 the rider's
  // place against the frame, (0, 2.52, 0.52) turned.
  float own_r1[3], r1[3];
  for (int i = 0; i < 3; i++) own_r1[i] = b->model.rider_position[i] - b->model.frame_position[i];
  turned(own_r1, r1);
  const float F[3] = {10, -4, 0};
  const float M[3] = {1, r1[2] * 10, 3 - r1[1] * 10};
  float frame_force[3];
  for (int i = 0; i < 3; i++) {
    frame[i] -= M[i];
    frame_force[i] = -F[i];
  }
  const struct {
    int body;
    const float *force, *torque;
  } want[] = {{BIKE_FRAME, frame_force, frame}, {BIKE_FRONT_WHEEL, nullptr, wheel}, {BIKE_REAR_WHEEL, nullptr, rear},
              {BIKE_FORK_UPPER, nullptr, nullptr}, {BIKE_FORK_LOWER, nullptr, nullptr},
              {BIKE_SWINGARM, nullptr, nullptr}, {BIKE_RIDER, nullptr, nullptr}};
  for (const auto& e : want) {
    float f[3], t[3];
    force_of(b->bodies[e.body], f);
    torque_of(b->bodies[e.body], t);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(f[i], e.force ? e.force[i] : 0, 1e-3f) << "body " << e.body << " force " << i;
      EXPECT_NEAR(t[i], e.torque ? e.torque[i] : 0, 2e-3f) << "body " << e.body << " torque " << i;
    }
  }
}

// The joint reactions of the last world step, summed about the frame, are
// taken off the frame: F = f1 + f2 over the joints and M = t1 + t2 + r1 x f1
// + r2 x f2 with r from the frame's position.
TEST_F(PhysicsTerms, JointReactionsAreCancelledOnTheFrame) {
  for (auto& f : b->joint_feedback) f = dJointFeedback{};
  // The rider joint (rider, frame): the rider is 1 ft above the frame here.
  const dReal* fp = dBodyGetPosition(b->bodies[BIKE_FRAME]);
  dBodySetPosition(b->bodies[BIKE_RIDER], fp[0], fp[1] + 1, fp[2]);
  dJointFeedback& r = b->joint_feedback[BIKE_RIDER_JOINT];
  r.f1[0] = 10, r.f1[1] = 0, r.f1[2] = 0;
  r.t1[2] = 3;
  r.f2[1] = -4;
  r.t2[0] = 1;
  const float F[3] = {10, -4, 0};
  // M = t1 + t2 + (0, 1, 0) x (10, 0, 0) + 0 x f2 = (1, 0, 3) + (0, 0, -10).
  const float M[3] = {1, 0, -7};
  current_tick = 1;
  bike_cancel_joint_reactions(b);
  float force[3], torque[3];
  force_of(b->bodies[BIKE_FRAME], force);
  torque_of(b->bodies[BIKE_FRAME], torque);
  for (int i = 0; i < 3; i++) EXPECT_EQ(force[i], 0) << "not before tick 2";
  current_tick = 2;
  bike_cancel_joint_reactions(b);
  force_of(b->bodies[BIKE_FRAME], force);
  torque_of(b->bodies[BIKE_FRAME], torque);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(force[i], -F[i], 1e-4f) << i;
    EXPECT_NEAR(torque[i], -M[i], 1e-4f) << i;
  }
  // Crashed, the rider's joint is open and nothing is cancelled.
  dBodySetForce(b->bodies[BIKE_FRAME], 0, 0, 0);
  b->crash_timer = 300;
  bike_cancel_joint_reactions(b);
  force_of(b->bodies[BIKE_FRAME], force);
  EXPECT_EQ(force[0], 0);
}

// A rider thrown off leaves his seat: the rider springs, were they kept on
// while crashed, would hold him there with their hard stop and undo the
// crash.
TEST_F(PhysicsTerms, CrashedRiderIsNotHeldByTheRiderSprings) {
  bike_translate(b, 0, -29.7f, 0);  // on the ground
  auto tick = [&] {
    bike_collide_track(b);
    dWorldStep(physics_world, TICK_SECONDS);
    dJointGroupEmpty(contact_group);
    bike_physics_step(b, 1);
    current_tick++;
  };
  for (int i = 0; i < 64; i++) tick();
  bike_start_crash(b);
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_RIDER]);
  dBodySetLinearVel(b->bodies[BIKE_RIDER], 0, 10, -25);
  // How far from his seat the rider gets while the crash timer holds.
  float rest[3];
  for (int i = 0; i < 3; i++) rest[i] = b->model.rider_position[i] - b->model.frame_position[i];
  float farthest = 0;
  for (int i = 0; i < 64; i++) {
    tick();
    dVector3 seat;
    dBodyGetRelPointPos(b->bodies[BIKE_FRAME], rest[0], rest[1], rest[2], seat);
    const float d[3] = {(float)(p[0] - seat[0]), (float)(p[1] - seat[1]), (float)(p[2] - seat[2])};
    farthest = std::fmax(farthest, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  }
  // Held by the arm ropes he gets about 1.6 ft away; the springs would
  // keep him within half a foot of the seat.
  EXPECT_GT(farthest, 1.0f);
  EXPECT_GT(b->crash_timer, 0);
}

// A crash with a foot down starts the feet where the drawing has them, so
// they do not jump to the pegs.
TEST_F(PhysicsTerms, CrashFeetStartWhereTheDrawnFeetAre) {
  bike_translate(b, 0, -29.7f, 0);
  // Leaning left with the foot fully down: the left foot is on the ground.
  dVector3 anchor = {256, 10, 256};
  const dReal axis[3] = {0, 0, 1};
  for (dBodyID body : b->bodies) turn_body(body, anchor, axis, 0.4f);
  b->controls.foot_down = 1;
  float left[3], right[3], lw, rw;
  bike_foot_positions(b, left, &lw, right, &rw);
  ASSERT_EQ(lw, 1);
  float peg[3];
  dVector3 pw;
  dBodyGetRelPointPos(b->bodies[BIKE_FRAME], b->model.foot_pegs[0][0], b->model.foot_pegs[0][1],
                      b->model.foot_pegs[0][2], pw);
  for (int i = 0; i < 3; i++) peg[i] = (float)pw[i];
  ASSERT_GT(std::fabs(left[1] - peg[1]), 0.25f) << "the foot down is off the peg";
  bike_start_crash(b);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(b->feet[0].position[i], left[i], 1e-5f) << i;
    EXPECT_NEAR(b->feet[1].position[i], right[i], 1e-5f) << i;
  }
  // And the first crashed drawing shows them there.
  float drawn_left[3], drawn_right[3];
  bike_foot_positions(b, drawn_left, nullptr, drawn_right, nullptr);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(drawn_left[i], left[i], 1e-4f) << i;
}

// Backing up: the push toward 4 x phase ft/s backwards, phase = (1 - cos(2 pi
// (tick mod 128) / 127)) / 2; under 0.25 ft/s of difference nothing, then
// the force ramps to its 2000 lbf limit. The foot is down for the tick only.
TEST_F(PhysicsTerms, BackUpPhase) {
  const struct {
    int tick;
    float force;
  } cases[] = {{1024, 0}, {1032, 0}, {1040, 551.295f}, {1056, 2000}, {1088, 2000}};
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    current_tick = c.tick;
    b->controls.back_up = 1;
    b->controls.dab = 0.25f;
    bike_physics_step(b, 1);
    float f[3];
    force_of(b->bodies[BIKE_FRAME], f);
    EXPECT_NEAR(f[0], 0, 1e-3f) << c.tick;
    EXPECT_NEAR(f[1], 0, 1e-3f) << c.tick;
    // Backwards is the frame's +z.
    EXPECT_NEAR(f[2], c.force, 0.05f) << c.tick;
    EXPECT_EQ(b->controls.dab, 0.25f) << c.tick;
    dJointGroupEmpty(contact_group);
  }
}

// The dab push on a stopped or slow bike, leaning by phi about z: P is
// -400 leaning right (the push stands it up), scaled down within pi/32 of
// upright, and at 10 ft/s, where the lean-following angle exceeds the lean,
// given only while steering toward the low side. It acts at the frame point
// (0, 4, 0): (0, |P| / 8, 0) in the world plus (P, 0, 0) in the frame.
TEST_F(PhysicsTerms, DabPush) {
  const struct {
    float phi, speed, steer, fx, fy;
  } cases[] = {
      {-0.3f, 0, 0, -382.1346f, 168.2081f},
      {0.3f, 0, 0, 382.1346f, 168.2081f},
      {-0.3f, 10, 0, 0, 0},
      {-0.3f, 10, -1, -382.1346f, 168.2081f},
      {-0.3f, 10, 1, 0, 0},
      {0.05f, 0, 0, 40.6927f, 7.1293f},
      {0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 0, 1, c.phi);
    dBodySetRotation(b->bodies[BIKE_FRAME], r);
    dBodySetLinearVel(b->bodies[BIKE_FRAME], 0, 0, -c.speed);
    b->front_wheel.report.depth = b->rear_wheel.report.depth = 0.1f;
    b->controls.dab = 1;
    b->controls.steer = c.steer;
    b->bump_timer = 0;
    bike_step_dab(b);
    float f[3];
    force_of(b->bodies[BIKE_FRAME], f);
    EXPECT_NEAR(f[0], c.fx, 1e-3f) << c.phi << " " << c.speed << " " << c.steer;
    EXPECT_NEAR(f[1], c.fy, 1e-3f) << c.phi << " " << c.speed << " " << c.steer;
    EXPECT_NEAR(f[2], 0, 1e-3f);
  }
}

// The crashed legs of one tick, the rider upright (his down axis -y): a
// free foot only gains 32 h of fall speed, damped by 0.9375; a foot beyond
// the leg's reach comes back to it and moves with the hip along the leg; a
// foot above the plane one foot below the left hip is put on that plane.
TEST_F(PhysicsTerms, CrashedLegs) {
  const bike_model& m = b->model;
  ASSERT_EQ(m.hips[0][1], m.hips[1][1]);
  b->crash_timer = 400;
  b->controls.foot_down = 0.5f;
  dBodySetLinearVel(b->bodies[BIKE_RIDER], 0, -5, 0);
  const dReal* rp = dBodyGetPosition(b->bodies[BIKE_RIDER]);
  float hip[2][3];
  for (int s = 0; s < 2; s++)
    for (int i = 0; i < 3; i++) hip[s][i] = (float)rp[i] + m.hips[s][i];
  const float leg = m.thigh + m.shin;
  ASSERT_GT(leg, 1.5f);
  // Left: ten feet below its hip, out of reach. Right: half a foot below.
  for (int i = 0; i < 3; i++) {
    b->feet[0].position[i] = hip[0][i] - (i == 1 ? 10 : 0);
    b->feet[1].position[i] = hip[1][i] - (i == 1 ? 0.5f : 0);
    b->feet[0].velocity[i] = b->feet[1].velocity[i] = 0;
  }
  bike_step_crashed_legs(b);
  EXPECT_FLOAT_EQ(b->controls.foot_down, 0.5f - 4.0f / 128);
  EXPECT_NEAR(b->feet[0].position[1], hip[0][1] - leg, 1e-4f);
  EXPECT_NEAR(b->feet[0].velocity[1], -5, 1e-4f);
  EXPECT_NEAR(b->feet[1].position[1], hip[1][1] - 1, 1e-4f);
  EXPECT_NEAR(b->feet[1].velocity[1], -5, 1e-4f) << "the rider's speed along the plane's normal";
  for (int s = 0; s < 2; s++) {
    EXPECT_NEAR(b->feet[s].position[0], hip[s][0], 1e-4f);
    EXPECT_NEAR(b->feet[s].position[2], hip[s][2], 1e-4f);
  }
  // A free foot well within reach and below the plane only falls.
  dBodySetLinearVel(b->bodies[BIKE_RIDER], 0, 0, 0);
  for (int i = 0; i < 3; i++) b->feet[1].position[i] = hip[1][i] - (i == 1 ? 1.25f : 0);
  for (float& v : b->feet[1].velocity) v = 0;
  bike_step_crashed_legs(b);
  EXPECT_NEAR(b->feet[1].position[1], hip[1][1] - 1.25f, 1e-5f);
  EXPECT_NEAR(b->feet[1].velocity[1], -0.25f * 0.9375f, 1e-6f);
}

// Bump timers of a bike pair: 192 for both front ends, 256 for the bike
// whose front end alone struck, -640 for the bike it struck (unless its own
// timer is positive); the positive ones only for bikes moving at 5 ft/s.
TEST_F(PhysicsTerms, BikePairBumpTimers) {
  bike* o = bike_create("crf250(2009)", 1, "2", nullptr, nullptr, nullptr, nullptr);
  // Puts k (turned by heading about y) with its wheel w at the point.
  auto place = [](bike* k, float heading, dBodyID wheel_of_k, const dReal at[3]) {
    bike_reset_pose(k);
    bike_rotate(k, 0, 1, 0, heading);
    const dReal* w = dBodyGetPosition(wheel_of_k);
    bike_translate(k, (float)(at[0] - w[0]), (float)(at[1] - w[1]), (float)(at[2] - w[2]));
  };
  auto moving = [](bike* k, float speed, float heading) {
    for (dBodyID body : k->bodies) dBodySetLinearVel(body, -std::sin(heading) * speed, 0, -std::cos(heading) * speed);
  };
  const struct {
    const char* name;
    int head_on;  // o faces b, front wheel to front wheel; else o ahead of b
    float speed_b, speed_o, bump_o, expect_b, expect_o;
  } cases[] = {
      {"front into the rear", 0, 30, 20, 0, 256, -640},
      {"the struck bike's own bump stays", 0, 30, 20, 100, 256, 100},
      {"a still bike strikes nothing", 0, 0, 20, 0, 0, -640},
      {"head on", 1, 20, 20, 0, 192, 192},
      {"head on against a still bike", 1, 20, 0, 0, 192, 0},
  };
  for (const auto& c : cases) {
    bike_reset_pose(b);
    bike_translate(b, 256, 40, 256);
    const dReal* fw = dBodyGetPosition(b->bodies[BIKE_FRONT_WHEEL]);
    // Half a foot of overlap along the bike's heading (-z).
    const dReal at[3] = {fw[0], fw[1], fw[2] - (c.head_on ? 1.5 : 1.0)};
    const float heading = c.head_on ? PI : 0;
    place(o, heading, o->bodies[c.head_on ? BIKE_FRONT_WHEEL : BIKE_REAR_WHEEL], at);
    moving(b, c.speed_b, 0);
    moving(o, c.speed_o, heading);
    b->bump_timer = 0;
    o->bump_timer = c.bump_o;
    const int bits = bike_collide_bikes(b, o, 0);
    EXPECT_NE(bits, 0) << c.name;
    EXPECT_EQ(b->bump_timer, c.expect_b) << c.name;
    EXPECT_EQ(o->bump_timer, c.expect_o) << c.name;
    EXPECT_EQ(b->last_contact_tick, current_tick) << c.name;
    dJointGroupEmpty(contact_group);
  }
  bike_destroy(o);
}

}  // namespace

// The side-effect-free pair test agrees with the real one, near and far,
// beside, ahead and turned, and leaves both bikes and the joints alone.
TEST_F(PhysicsTerms, PairTouchTestAgreesWithTheCollision) {
  bike* o = bike_create("crf250(2009)", 1, "2", nullptr, nullptr, nullptr, nullptr);
  int touching = 0, apart = 0;
  for (float heading : {0.0f, 0.7f, (float)PI}) {
    for (float side : {0.0f, 1.0f, 1.75f, 2.5f, 3.25f, 4.5f, 8.0f}) {
      for (float ahead : {-7.0f, -4.5f, -2.0f, 0.0f, 3.0f, 6.5f}) {
        bike_reset_pose(b);
        bike_translate(b, 256, 40, 256);
        bike_reset_pose(o);
        bike_rotate(o, 0, 1, 0, heading);
        bike_translate(o, 256 + side, 40, 256 + ahead);
        b->bump_timer = o->bump_timer = 0;
        b->last_contact_tick = o->last_contact_tick = current_tick - 1;
        auto joints = [&] {
          int n = 0;
          for (dBodyID body : b->bodies) n += dBodyGetNumJoints(body);
          return n;
        };
        const int joints_before = joints();
        const int predicted = bike_pair_touches(b, o);
        EXPECT_EQ(0, b->bump_timer);
        EXPECT_EQ(current_tick - 1, o->last_contact_tick);
        EXPECT_EQ(joints_before, joints());
        const int bits = bike_collide_bikes(b, o, 0);
        EXPECT_EQ(predicted, bits != 0) << heading << " " << side << " " << ahead;
        (bits ? touching : apart)++;
        dJointGroupEmpty(contact_group);
      }
    }
  }
  EXPECT_GT(touching, 10);
  EXPECT_GT(apart, 10);
  bike_destroy(o);
}
