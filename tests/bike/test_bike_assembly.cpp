// Bike assembly: mass recipes against closed forms, joint stops, the rider
// joint after a detach, moving a bike as a whole, free flight.
#include <cmath>
#include <string>

#include "bike/bike.h"
#include "bike/shapes.h"
#include "tests/bike/bike_test_support.h"

namespace {

// Checks an assembled bike against values worked out by hand: masses and inertias, joint ends and
// stops, whole-bike moves, saved velocities and momentum in free flight. The fixture opens a
// physics world and builds one bike in it, the tests push or move its bodies through the bike
// calls or the physics library directly, then read the result back from the bodies and joints. The
// bike lives in that world, so it has to be destroyed before the world closes. The skin tests at
// the end use neither world nor bike, only file names and the message log.
class BikeAssembly : public physics_test {
 protected:
  bike* b = nullptr;
  void SetUp() override {
    physics_test::SetUp();
    b = bike_create("crf250(2009)", 3, "1234567890", nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    bike_destroy(b);
    physics_test::TearDown();
  }
  dMass mass_of(int body) {
    dMass m;
    dBodyGetMass(b->bodies[body], &m);
    return m;
  }
};

// I * dir, for checking a principal axis.
void inertia_times(const dMass& m, const double d[3], double out[3]) {
  for (int i = 0; i < 3; i++) out[i] = m.I[i * 4] * d[0] + m.I[i * 4 + 1] * d[1] + m.I[i * 4 + 2] * d[2];
}

TEST_F(BikeAssembly, MassRecipesMatchClosedForms) {
  const bike_model& m = b->model;
  const double tol = 1e-5;

  dMass frame = mass_of(BIKE_FRAME);
  // The frame body carries two thirds of the rider's mass and the rider body the last third, so
  // the two together weigh bike_mass + rider_mass.
  double mf = m.bike_mass + 2.0 / 3 * m.rider_mass;
  double x = m.frame_box[0], y = m.frame_box[1], z = m.frame_box[2];
  EXPECT_NEAR(frame.mass, mf, tol);
  EXPECT_NEAR(frame.I[0], mf * (y * y + z * z) / 12, tol);
  EXPECT_NEAR(frame.I[5], mf * (x * x + z * z) / 12, tol);
  EXPECT_NEAR(frame.I[10], mf * (x * x + y * y) / 12, tol);

  dMass rider = mass_of(BIKE_RIDER);
  double mr = m.rider_mass / 3;
  EXPECT_NEAR(rider.mass, mr, tol);
  // A solid sphere has 0.4 m r^2 about any axis through its centre; the rider's has radius 1, so r
  // drops out.
  EXPECT_NEAR(rider.I[0], 0.4 * mr, tol);

  // Hub sphere plus 16 tyre spheres on the major circle (parallel axes).
  const bike_wheel_values* wheels[2] = {&m.front_wheel, &m.rear_wheel};
  int bodies[2] = {BIKE_FRONT_WHEEL, BIKE_REAR_WHEEL};
  for (int i = 0; i < 2; i++) {
    const bike_wheel_values& w = *wheels[i];
    dMass wm = mass_of(bodies[i]);
    double hub = 0.4 * w.hub_mass * w.hub_radius * w.hub_radius;
    double own = 0.4 * w.tyre_mass * w.tyre_radius * w.tyre_radius;
    double R2 = (double)w.major_radius * w.major_radius;
    EXPECT_NEAR(wm.mass, w.hub_mass + w.tyre_mass, tol);
    // The wheel turns about x, so all the tyre spheres lie at the major radius from that axis and
    // add tyre_mass * R2. About y or z the squared distances average half of that: sixteen evenly
    // spaced squared cosines sum to 8.
    EXPECT_NEAR(wm.I[0], hub + own + w.tyre_mass * R2, tol);
    EXPECT_NEAR(wm.I[5], hub + own + w.tyre_mass * R2 / 2, tol);
    EXPECT_NEAR(wm.I[10], hub + own + w.tyre_mass * R2 / 2, tol);
    // The physics library needs the centre of mass at the body's origin. The ring lies in the
    // plane x = 0, while along y the offsets only cancel to rounding, hence the looser bound.
    EXPECT_NEAR(wm.c[0], 0, 1e-12);
    EXPECT_NEAR(wm.c[1], 0, 1e-9);
  }

  // Two fork tubes, turned so that their axis is the steering axis.
  double half = m.fork_mass / 2, a = m.fork_width / 8, len = m.fork_length * 2.0 / 3, off = m.fork_width / 2;
  // Moment about the steering axis: a * a / 2 is a solid cylinder about its own axis, and off *
  // off moves it out to its side of the bike.
  double along = 2 * (half * a * a / 2 + half * off * off);
  double across = half * (3 * a * a + len * len) / 12;
  double steer[3] = {0, m.fork_upper_position[1] - m.fork_lower_position[1],
                     m.fork_upper_position[2] - m.fork_lower_position[2]};
  double sl = std::sqrt(steer[1] * steer[1] + steer[2] * steer[2]);
  steer[1] /= sl;
  steer[2] /= sl;
  for (int body : {BIKE_FORK_UPPER, BIKE_FORK_LOWER}) {
    dMass fm = mass_of(body);
    EXPECT_NEAR(fm.mass, m.fork_mass, tol);
    // The tubes are set apart along x, which leaves their distance from the x axis unchanged, so
    // no offset term appears here.
    EXPECT_NEAR(fm.I[0], 2 * across, tol);
    // The sum of the diagonal is the same however the fork is turned, so it can be checked without
    // working out the tilt.
    EXPECT_NEAR(fm.I[0] + fm.I[5] + fm.I[10], along + 2 * across + 2 * (across + half * off * off), tol);
    double r[3];
    inertia_times(fm, steer, r);
    // I * u equals a number times u only when u is a principal axis, so this checks the direction
    // of the tubes as well as their moment.
    for (int k = 0; k < 3; k++) EXPECT_NEAR(r[k], along * steer[k], tol);
  }

  // Two side boxes along the line from the pivot to the rear axle.
  dMass sm = mass_of(BIKE_SWINGARM);
  double d[3];
  for (int k = 0; k < 3; k++) d[k] = m.rear_wheel.position[k] - m.swingarm_pivot[k];
  double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Each box is w square and L long, with its centre bo to the side. The mass ms is that of one
  // box, so the body weighs twice that.
  double w = m.frame_box[0] / 4, bo = m.frame_box[0] / 2, ms = m.swingarm_mass;
  EXPECT_NEAR(sm.mass, 2 * ms, tol);
  EXPECT_NEAR(sm.I[0], 2 * ms * (w * w + L * L) / 12, tol);
  double dir[3] = {d[0] / L, d[1] / L, d[2] / L}, r[3];
  inertia_times(sm, dir, r);
  double lengthwise = 2 * (ms * 2 * w * w / 12 + ms * bo * bo);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(r[k], lengthwise * dir[k], tol);

  double total = 0;
  for (int i = 0; i < BIKE_BODIES; i++) total += mass_of(i).mass;
  EXPECT_NEAR(b->total_mass, total, 1e-4);
}

TEST_F(BikeAssembly, RecordHeadsAndDefaults) {
  // The fixture passes ten digits; the record keeps the first seven.
  EXPECT_STREQ(bike_number(b), "1234567");
  EXPECT_EQ(b->slot, 3);
  EXPECT_EQ(b->front_wheel.body, b->bodies[BIKE_FRONT_WHEEL]);
  EXPECT_EQ(b->rear_wheel.axle[0], 1);
  EXPECT_FLOAT_EQ(b->rear_wheel.major_radius, 0.75f);
  EXPECT_EQ(b->lean_limit_tick, -1000000);
  EXPECT_EQ(b->last_contact_tick, -1);
  EXPECT_EQ(b->landing_boost, 1);
  EXPECT_EQ(b->gate_times.capacity, 16);
  EXPECT_EQ(b->robot_path.element_size, BIKE_LINE_POINT_BYTES);
  EXPECT_EQ(bike_frame_body(b), b->bodies[BIKE_FRAME]);
  EXPECT_EQ(bike_rider_body(b), b->bodies[BIKE_RIDER]);
  // last_positions holds the rest pose from creation on. Later tests use it as their reference for
  // where the bodies belong.
  for (int i = 0; i < BIKE_BODIES; i++) {
    const float* p = b->last_positions[i];
    const dReal* q = dBodyGetPosition(b->bodies[i]);
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(p[k], (float)q[k]);
  }
  // The order of the two bodies matters, since it sets the sign of the angle the joint reports.
  EXPECT_EQ(dJointGetBody(b->joints[BIKE_STEERING_HEAD], 0), b->bodies[BIKE_FORK_UPPER]);
  EXPECT_EQ(dJointGetBody(b->joints[BIKE_STEERING_HEAD], 1), b->bodies[BIKE_FRAME]);
  EXPECT_EQ(dJointGetType(b->joints[BIKE_FORK_SLIDER]), dJointTypeSlider);
  EXPECT_EQ(dJointGetType(b->joints[BIKE_RIDER_JOINT]), dJointTypeHinge2);
}

// Driven hard past them for a second, the stops hold.
TEST_F(BikeAssembly, JointStopsHold) {
  dWorldSetGravity(physics_world, 0, 0, 0);
  const bike_model& m = b->model;
  // The frame held in place, so every push goes into the joints.
  dJointID pin = dJointCreateFixed(physics_world, nullptr);
  // A null second body ties the frame to the world itself.
  dJointAttach(pin, b->bodies[BIKE_FRAME], nullptr);
  dJointSetFixed(pin);
  for (int sign = -1; sign <= 1; sign += 2) {
    bike_reset_pose(b);
    // The pin remembers the pose the frame has at this call. It is set again after the reset so
    // that it holds the rest pose and not the place the last round of pushes left.
    dJointSetFixed(pin);
    for (int tick = 0; tick < 128; tick++) {
      dVector3 axis;
      dJointGetHingeAxis(b->joints[BIKE_STEERING_HEAD], axis);
      double t = 300.0 * sign;
      // Pushes come in opposite pairs on the two sides of a joint. The library clears forces after
      // each step, so they are added again every tick, along the steering axis as it then stands.
      dBodyAddTorque(b->bodies[BIKE_FORK_UPPER], t * axis[0], t * axis[1], t * axis[2]);
      dBodyAddTorque(b->bodies[BIKE_FRAME], -t * axis[0], -t * axis[1], -t * axis[2]);
      dBodyAddForce(b->bodies[BIKE_FORK_LOWER], 0, 3000.0 * sign, 0);
      dBodyAddForce(b->bodies[BIKE_FORK_UPPER], 0, -3000.0 * sign, 0);
      dBodyAddForce(b->bodies[BIKE_REAR_WHEEL], 0, 3000.0 * sign, 0);
      dBodyAddForce(b->bodies[BIKE_FRAME], 0, -3000.0 * sign, 0);
      step();
    }
    double steer = dJointGetHingeAngle(b->joints[BIKE_STEERING_HEAD]);
    double fork = dJointGetSliderPosition(b->joints[BIKE_FORK_SLIDER]);
    double swing = dJointGetHingeAngle(b->joints[BIKE_SWINGARM_PIVOT]);
    // The stops give a little under load, so 0.03 past them is allowed. The lower bound below
    // shows that the bars did reach the stop; a jammed hinge would pass the first check alone.
    EXPECT_LE(std::fabs(steer), M_PI / 4 + 0.03) << sign;
    EXPECT_GT(std::fabs(steer), M_PI / 4 - 0.1) << sign;
    // Both suspension joints run from 0 at rest, fully extended, to minus their travel when
    // compressed.
    EXPECT_GE(fork, -m.fork_travel - 0.03) << sign;
    EXPECT_LE(fork, 0.03) << sign;
    EXPECT_GE(swing, -m.swingarm_travel - 0.03) << sign;
    EXPECT_LE(swing, 0.03) << sign;
    // Only the upward push has a way to go. Pulled the other way, fork and swingarm already stand
    // at their stop at 0.
    if (sign > 0) {
      EXPECT_LT(fork, -m.fork_travel + 0.1);  // pushed all the way in
      EXPECT_LT(swing, -m.swingarm_travel + 0.1);
    }
  }
  dJointDestroy(pin);
}

TEST_F(BikeAssembly, RiderJointReattachedWhereTheModelPutsIt) {
  dJointID j = b->joints[BIKE_RIDER_JOINT];
  dJointAttach(j, nullptr, nullptr);  // as a crash lets the rider go
  // Set to something other than 0 so that the reset can be seen to clear it.
  b->crash_timer = 40;
  dBodySetPosition(b->bodies[BIKE_RIDER], 7, 1, -3);
  dBodySetLinearVel(b->bodies[BIKE_RIDER], 5, 0, 0);
  // Lets the loose rider and the falling bike drift apart, so a joint attached from the current
  // poses would end up with the wrong anchors.
  for (int i = 0; i < 30; i++) step();
  bike_reset_pose(b);
  EXPECT_EQ(b->crash_timer, 0);
  EXPECT_EQ(dJointGetBody(j, 0), b->bodies[BIKE_RIDER]);
  EXPECT_EQ(dJointGetBody(j, 1), b->bodies[BIKE_FRAME]);
  dVector3 a1, a2, x1, x2;
  dJointGetHinge2Anchor(j, a1);
  dJointGetHinge2Anchor2(j, a2);
  dJointGetHinge2Axis1(j, x1);
  dJointGetHinge2Axis2(j, x2);
  // The anchor is at the rider's height but far out in front, as forward is -z.
  const float want[3] = {0, b->model.rider_position[1], -50};
  for (int k = 0; k < 3; k++) {
    // The library works out one anchor from each body; they agree only when the joint is not
    // strained.
    EXPECT_NEAR(a1[k], want[k], 1e-5);
    EXPECT_NEAR(a2[k], want[k], 1e-5);
  }
  EXPECT_NEAR(x1[0], 0, 1e-9);
  EXPECT_NEAR(x1[1], M_SQRT1_2, 1e-9);
  EXPECT_NEAR(x1[2], M_SQRT1_2, 1e-9);
  EXPECT_NEAR(x2[0], 1, 1e-9);
  const dReal* p = dBodyGetPosition(b->bodies[BIKE_RIDER]);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], b->model.rider_position[k], 1e-6);
  // The joint holds the rider in place: a step with no gravity moves nothing.
  dWorldSetGravity(physics_world, 0, 0, 0);
  // This also shows that the reset stopped the rider: the 5 ft/s given above would carry him about
  // 0.04 ft in one tick, far over the bound.
  step();
  p = dBodyGetPosition(b->bodies[BIKE_RIDER]);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], b->model.rider_position[k], 1e-6);
}

TEST_F(BikeAssembly, TranslateRotateEnableDisable) {
  bike_translate(b, 10, 2, -4);
  EXPECT_NEAR(dBodyGetPosition(b->bodies[BIKE_FRAME])[0], 10, 1e-6);
  EXPECT_NEAR(dBodyGetPosition(b->bodies[BIKE_FRAME])[1], 1.98 + 2, 1e-6);
  bike_reset_pose(b);
  bike_rotate(b, 0, 1, 0, (float)(M_PI / 2));
  for (int i = 0; i < BIKE_BODIES; i++) {
    const float* rest = b->last_positions[i];
    const dReal* p = dBodyGetPosition(b->bodies[i]);
    // About y by +90 degrees: (x, y, z) -> (z, y, -x).
    EXPECT_NEAR(p[0], rest[2], 1e-5);
    EXPECT_NEAR(p[1], rest[1], 1e-5);
    EXPECT_NEAR(p[2], -rest[0], 1e-5);
    // Element 2 is row 0, column 2 of the rotation, the sine of the turn: 1 at 90 degrees.
    EXPECT_NEAR(dBodyGetRotation(b->bodies[i])[2], 1, 1e-6);
  }
  bike_rotate(b, NAN, 0, 0, 1);  // refused, nothing moves
  EXPECT_TRUE(std::isfinite(dBodyGetPosition(b->bodies[BIKE_FRAME])[0]));
  bike_disable(b);
  for (dBodyID body : b->bodies) EXPECT_FALSE(dBodyIsEnabled(body));
  bike_enable(b);
  for (dBodyID body : b->bodies) EXPECT_TRUE(dBodyIsEnabled(body));
}

TEST_F(BikeAssembly, ExtrapolateLiftsOnlyOutOfTheGround) {
  terrain* t = test_terrain(2, [](float, float) { return -10.0f; });
  terrain* saved = current_terrain;  // the track module's own record
  current_terrain = t;
  // This move is meant to be lost: bike_extrapolate places the bodies from last_positions, not
  // from where they are now.
  bike_translate(b, 0, 3, 0);
  bike_extrapolate(b, 0);
  for (int i = 0; i < BIKE_BODIES; i++)
    EXPECT_NEAR(dBodyGetPosition(b->bodies[i])[1], b->last_positions[i][1], 1e-6);
  // Ground at 5: the rear wheel's lowest point (1.04 - 0.75) is lifted to it.
  for (int k = 0; k < 129 * 129; k++) t->heights[k] = 5;
  bike_extrapolate(b, 0);
  // One lift for all the bodies, 5 - 0.29 = 4.71 ft, so the bike keeps its shape.
  for (int i = 0; i < BIKE_BODIES; i++)
    EXPECT_NEAR(dBodyGetPosition(b->bodies[i])[1], b->last_positions[i][1] + 5 - (1.04f - 0.75f), 1e-4);
  for (int k = 0; k < 129 * 129; k++) t->heights[k] = -10;
  // Ten ticks are 10/128 s, so 12.8 ft/s gives 1 ft and -25.6 gives -2 ft. Only the frame gets a
  // velocity, yet all the bodies must shift by it.
  dBodySetLinearVel(b->bodies[BIKE_FRAME], 12.8, 0, -25.6);
  bike_extrapolate(b, 10);
  for (int i = 0; i < BIKE_BODIES; i++) {
    EXPECT_NEAR(dBodyGetPosition(b->bodies[i])[0], b->last_positions[i][0] + 1, 1e-5);
    EXPECT_NEAR(dBodyGetPosition(b->bodies[i])[2], b->last_positions[i][2] - 2, 1e-5);
  }
  // Put back before the free, so that current_terrain does not point at released memory while the
  // fixture takes the bike down.
  current_terrain = saved;
  free_test_terrain(t);
}

TEST_F(BikeAssembly, SaveAndRestoreVelocities) {
  for (int i = 0; i < BIKE_BODIES; i++) {
    // The y value differs from body to body, so velocities restored to the wrong body would show.
    dBodySetLinearVel(b->bodies[i], i, 2 * i, 3);
    dBodySetAngularVel(b->bodies[i], -i, 1, 0.5);
  }
  bike_save_velocities(b);
  for (dBodyID body : b->bodies) {
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
  }
  bike_restore_velocities(b);
  for (int i = 0; i < BIKE_BODIES; i++) {
    EXPECT_NEAR(dBodyGetLinearVel(b->bodies[i])[1], 2 * i, 1e-6);
    EXPECT_NEAR(dBodyGetAngularVel(b->bodies[i])[2], 0.5, 1e-6);
  }
}

// With only gravity acting from outside, the joints' forces cancel and
// the total momentum changes by M g t.
TEST_F(BikeAssembly, FreeFlightMomentumChangesOnlyByGravity) {
  double p0[3] = {0, 0, 0}, mass = 0;
  for (int i = 0; i < BIKE_BODIES; i++) {
    // Speeds that disagree between joined bodies make the joints work hard from the first tick.
    dBodySetLinearVel(b->bodies[i], 3 + 0.5 * i, 1 - 0.2 * i, -4);
    dBodySetAngularVel(b->bodies[i], 0.3 * i, -0.5, 1);
  }
  for (int i = 0; i < BIKE_BODIES; i++) {
    double m = mass_of(i).mass;
    const dReal* v = dBodyGetLinearVel(b->bodies[i]);
    for (int k = 0; k < 3; k++) p0[k] += m * v[k];
    mass += m;
  }
  const int ticks = 256;
  for (int i = 0; i < ticks; i++) step();
  double p1[3] = {0, 0, 0};
  for (int i = 0; i < BIKE_BODIES; i++) {
    double m = mass_of(i).mass;
    const dReal* v = dBodyGetLinearVel(b->bodies[i]);
    for (int k = 0; k < 3; k++) p1[k] += m * v[k];
  }
  double t = ticks * TICK_SECONDS;
  EXPECT_NEAR(p1[0], p0[0], 0.01 * mass);
  // 256 ticks are 2 s, so at 32 ft/s^2 the bike gains 64 ft/s downward. The bound allows the
  // centre of mass an error of 0.01 ft/s.
  EXPECT_NEAR(p1[1], p0[1] - 32 * mass * t, 0.01 * mass);
  EXPECT_NEAR(p1[2], p0[2], 0.01 * mass);
}

TEST(BikeSkins, VariantNames) {
  struct {
    const char* base;
    const char* skin;
    const char* want;
  } cases[] = {
      {"@crf250_frame.qm", "@crf250-se-red.png", "@crf250_frame-se.qm"},
      {"@crf250_frame.qm", "@skins/crf250-se-red.png", "@crf250_frame-se.qm"},
      {"@crf250_frame.qm", "@crf250-red.png", nullptr},   // one '-'
      {"@crf250_frame", "@crf250-se-red.png", nullptr},   // no '.'
      {"@a.b/frame", "@crf250-se-red.png", nullptr},      // '/' after the last '.'
      {"@crf250_frame.qm", "@my-skins/crf250.png", nullptr},
  };
  for (auto& c : cases) {
    // The part from the skin name's first dash up to its second, here "-se", goes in before the
    // dot of the base name.
    char* v = bike_skin_variant(c.base, c.skin, ".qm");
    if (c.want)
      EXPECT_STREQ(v, c.want) << c.base << " " << c.skin;
    else
      EXPECT_EQ(v, nullptr) << c.base << " " << c.skin;
    // The name is allocated for the caller to free; freeing the null of a refused case does
    // nothing.
    free(v);
  }
}

std::string last_message() {
  // next is the slot to be written next, so the newest line is the one before it. Adding
  // MSG_LOG_LINES first keeps the index from going negative when next is 0.
  int i = (msg_log.next + MSG_LOG_LINES - 1) % MSG_LOG_LINES;
  return msg_log.lines[i];
}

TEST(BikeSkins, MissingPartModelsWarnByName) {
  EXPECT_EQ(bike_load_part_model("@crf250_frame.qm", "@crf250-se-red.png", 1), nullptr);
  EXPECT_EQ(last_message(), "Warning: Can't load @crf250_frame-se.qm");
  // With the skin in a folder, the warning names two places: beside the base model and in the
  // skin's folder.
  EXPECT_EQ(bike_load_part_model("@crf250_frame.qm", "@skins/crf250-se-red.png", 1), nullptr);
  EXPECT_EQ(last_message(), "Warning: Can't load @crf250_frame-se.qm or @skins/crf250_frame-se.qm");
  EXPECT_EQ(bike_load_part_model("@rider_missing.qm", nullptr, 1), nullptr);
  EXPECT_EQ(last_message(), "Warning: Can't load @rider_missing.qm");
  int before = msg_log.next;
  EXPECT_EQ(bike_load_part_model("@rider_missing.qm", "@crf250-se-red.png", 0), nullptr);
  // With 0 as the last argument a failed load stays silent, so the log has not moved on.
  EXPECT_EQ(msg_log.next, before);
}

}  // namespace
