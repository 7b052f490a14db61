// Bike snapshots: golden bytes of hand-computed states, the version 4
// reader, and packing a posed bike back to the bytes it was posed from.
#include <cmath>
#include <cstring>
#include <vector>

#include "bike/bike.h"
#include "bike/snapshot.h"
#include "tests/bike/bike_test_support.h"

namespace {

// Checks the bike snapshot codec in two ways. The format tests need no bike: they encode
// hand-filled states to exact bytes, decode records and try the edges of each range. The fixture
// tests unpack a 39-byte version 5 record into a live bike, pack that bike again and compare the
// two records field by field. Positions and suspension are scaled by a ranges struct, so a record
// means something only with the ranges it was encoded with.
const double PI_D = 3.14159265358979323846;

// Only the scalar parts of the two quaternions, stored first, are set to 1: both rotations start
// as the identity and a test fills in just the fields it is about.
bike_snapshot_state zero_state() {
  bike_snapshot_state s;
  memset(&s, 0, sizeof s);
  s.frame_quaternion[0] = s.rider_quaternion[0] = 1;
  return s;
}

// Widened to int so that the result compares with a plain list of ints and a failure prints
// numbers, not characters.
std::vector<int> bytes_of(const uint8_t* b, int n) { return std::vector<int>(b, b + n); }

TEST(SnapshotFormat, SizesByVersion) {
  EXPECT_EQ(bike_snapshot_size(5), 39);
  EXPECT_EQ(bike_snapshot_size(4), 26);
  for (int v : {-1, 0, 3, 6, 1000}) EXPECT_EQ(bike_snapshot_size(v), 0) << v;
  uint8_t in[39] = {};
  bike_snapshot_ranges r = {1024, 0, 0.5, 1};
  bike_snapshot_state s;
  // A version without a size is refused by the decoder as well, with 0, though the buffer is long
  // enough for version 5.
  EXPECT_EQ(bike_snapshot_decode(in, 6, &r, &s), 0);
}

// Riding, bits 0 to 2 hold the gear, held to 0..6, bit 3 the foot and the high nibble the throttle
// in fifteenths, rounded down: gear 3, foot 0.5, throttle 0.5 give 3 + 8 and 7 (from 7.5), so
// 0x7B. Crashed, the low nibble is 7 and the high one the timer, full at 128: 100 * 15 / 128 =
// 11.7 gives 0xB7. Gear, foot and throttle then leave no trace.
TEST(SnapshotFormat, ControlByteTable) {
  struct row {
    int crash;
    int gear;
    float foot, throttle;
    int expected;
  } rows[] = {
      {0, 0, 0, 0, 0x00},      {0, 3, 0.5f, 0.5f, 0x7B}, {0, 6, 0, 1, 0xF6},  {0, 9, 0, 2, 0xF6},
      {0, -2, 0, -1, 0x00},    {0, 1, 0, NAN, 0x01},     {1, 4, 1, 1, 0x07},  {100, 0, 0, 0, 0xB7},
      {128, 0, 0, 0, 0xF7},    {512, 2, 1, 1, 0xF7},
  };
  for (const row& r : rows)
    EXPECT_EQ(bike_snapshot_control_byte(r.crash, r.gear, r.foot, r.throttle), r.expected)
        << r.crash << " " << r.gear << " " << r.throttle;
}

TEST(SnapshotFormat, GoldenBytesAtFieldEdges) {
  bike_snapshot_ranges r = {1024, -10, 0.5, 1};
  bike_snapshot_state s = zero_state();
  s.frame_position[0] = 512;   // half way: 0x7fffff
  s.frame_position[1] = 5000;  // above m + W: the top
  s.frame_position[2] = -5;    // outside: the edge
  s.steering = 0;
  // The arm runs from minus its travel, here 0.5, up to 0, so this is half way: 127.5 is cut to
  // 0x7F.
  s.swingarm = -0.25;
  s.fork = -1;
  s.rider_offset[0] = 0;
  // Offsets have a symmetric range: 0 lands in the middle at 0x7FFF, 16 already gives the top
  // value and -40 is held at the bottom.
  s.rider_offset[1] = 16;
  s.rider_offset[2] = -40;
  s.rider_quaternion[0] = 0;
  s.rider_quaternion[3] = 1;
  s.front_wheel = PI_D;
  s.rear_wheel = -PI_D;
  s.control = 0xF7;
  s.rpm = 40000;  // above 32768 RPM: stored as 32768
  uint8_t out[39];
  bike_snapshot_encode(&s, &r, out);
  // Multi-byte fields are little-endian and fractions are cut off, not rounded: 512 / 1024 *
  // 0xFFFFFF = 8388607.5 is stored as 0x7FFFFF. Quaternion parts map -1..1 to 16 bits, so a zero
  // part is FF 7F and a one is FF FF.
  std::vector<int> expected = {0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00,  // position
                               0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F,        // identity
                               0x7F, 0x7F, 0x00,                                      // steer, arm, fork
                               0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x00,                    // rider offset
                               0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0xFF,        // rider (0,0,0,1)
                               0xFF, 0x00, 0xF7, 0xFF, 0xFF};
  EXPECT_EQ(bytes_of(out, 39), expected);
}

TEST(SnapshotFormat, NonFiniteAndDegenerateValuesStaySafe) {
  bike_snapshot_ranges r = {1024, 0, 0.5, 1};
  bike_snapshot_state s = zero_state();
  s.frame_position[0] = NAN;
  s.frame_position[1] = -INFINITY;
  // Plus infinity goes to 0 like NaN, unlike a finite value above the range, which is held at the
  // top.
  s.frame_position[2] = INFINITY;
  s.steering = NAN;
  s.rpm = 16384;
  for (double& q : s.frame_quaternion) q = 0;  // no length: identity
  s.rider_quaternion[0] = 2;                   // renormalised
  uint8_t out[39];
  bike_snapshot_encode(&s, &r, out);
  for (int i = 0; i < 9; i++) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(out[9], 0xFF);
  EXPECT_EQ(out[10], 0xFF);
  EXPECT_EQ(out[26], 0xFF);
  EXPECT_EQ(out[27], 0xFF);
  // A NaN steering angle takes the lowest code, not the 0x7F of straight ahead.
  EXPECT_EQ(out[17], 0);
  EXPECT_EQ(out[37] | out[38] << 8, 32767);
  // Without a terrain (W = 0) positions still encode to 0.
  bike_snapshot_ranges none = {0, 0, 0.5, 1};
  // With no extent, scaling 100 would divide by zero.
  s.frame_position[0] = 100;
  bike_snapshot_encode(&s, &none, out);
  EXPECT_EQ(out[0] | out[1] << 8 | out[2] << 16, 0);
}

TEST(SnapshotFormat, Version4RecordsRead) {
  bike_snapshot_ranges r = {1024, -10, 0.5, 1};
  // 13 bytes shorter than version 5: one slide byte stands where that has 14 bytes of rider offset
  // and rotation. The fields before it keep their places.
  uint8_t in[26] = {0xFF, 0xFF, 0x7F, 0, 0, 0, 0xFF, 0xFF, 0xFF,  // x half, y = m, z = W
                    0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0, 0xFF,
                    0x80,        // rider slide
                    0xFF, 0x00,  // wheels
                    0x5A,        // gear 2, foot down, throttle 5
                    0x00, 0x80};
  bike_snapshot_state s;
  ASSERT_EQ(bike_snapshot_decode(in, 4, &r, &s), 1);
  // The code is half a step below the middle, so x comes back about 0.00003 short of 512.
  EXPECT_NEAR(s.frame_position[0], 512, 1e-3);
  EXPECT_DOUBLE_EQ(s.frame_position[1], -10);
  EXPECT_DOUBLE_EQ(s.frame_position[2], 1024);
  EXPECT_NEAR(s.frame_quaternion[0], 1, 1e-4);
  EXPECT_NEAR(s.steering, PI_D / 4, 1e-9);
  EXPECT_NEAR(s.swingarm, -0.5, 1e-9);
  EXPECT_NEAR(s.fork, 0, 1e-9);
  EXPECT_NEAR(s.rider_slide, 128.0 / 255, 1e-9);
  EXPECT_NEAR(s.front_wheel, PI_D, 1e-9);
  EXPECT_NEAR(s.rear_wheel, -PI_D, 1e-9);
  EXPECT_EQ(s.control, 0x5A);
  // The code 0x8000 on the scale where 65535 is 32768 RPM: about 16384.25.
  EXPECT_NEAR(s.rpm, 32768.0 * 32768 / 65535, 1e-6);
}

TEST(SnapshotFormat, RotationVectorStaysFinite) {
  double id[4] = {1, 0, 0, 0};
  // Quaternions carry half the angle. A turn of 3.1 is just short of pi, near the longest vector a
  // shortest turn can have.
  double half = 3.1 / 2;
  double turned[4] = {std::cos(half), 0, 0, std::sin(half)};
  double out[3];
  bike_rotation_vector(id, turned, out);
  EXPECT_NEAR(out[2], 3.1, 1e-9);
  // The same rotation with the opposite sign is no turn at all.
  double negated[4] = {-1, 0, 0, 0};
  bike_rotation_vector(id, negated, out);
  EXPECT_EQ(out[0] + out[1] + out[2], 0);
  // Nearly the same orientation: tiny but finite.
  double tiny[4] = {1, 1e-9, 0, 0};
  bike_rotation_vector(id, tiny, out);
  EXPECT_TRUE(std::isfinite(out[0]));
  // The cosine of so small an angle rounds to 1 in a double, so the angle has to come from the
  // vector part: twice 1e-9.
  EXPECT_NEAR(out[0], 2e-9, 1e-12);
}

// A live bike on a flat field, which is made current before the bike is created. TearDown goes the
// other way: the bike is destroyed while its field is still current, and the global is put back
// before the field is freed, so it is not left pointing at freed memory.
class SnapshotBike : public physics_test {
 protected:
  bike* b = nullptr;
  terrain* t = nullptr;
  terrain* saved_terrain = nullptr;
  void SetUp() override {
    physics_test::SetUp();
    saved_terrain = current_terrain;
    t = test_terrain(8, [](float, float) { return 0.0f; });
    t->min_height = -10;
    current_terrain = t;
    current_tick = 0;
    b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
    bike_disable(b);
  }
  void TearDown() override {
    bike_destroy(b);
    current_terrain = saved_terrain;
    free_test_terrain(t);
    physics_test::TearDown();
  }
  // Reads n bytes, low byte first; with n at most 3 the result fits a long, so differences can be
  // signed.
  static uint32_t field(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v |= (uint32_t)p[i] << (8 * i);
    return v;
  }
  // Every field of the two records within one unit of its last place.
  static void expect_close(const uint8_t* a, const uint8_t* c) {
    // The two tables run in parallel and cover all 39 bytes of version 5; a change of layout must
    // change both and the count of the loop. The difference does not wrap, so a wheel angle close
    // to pi could go from 255 to 0 and fail; the poses used here keep away from it.
    static const int OFFSETS[] = {0, 3, 6, 9, 11, 13, 15, 17, 18, 19, 20, 22, 24, 26, 28, 30, 32, 34, 35, 36, 37};
    static const int SIZES[] = {3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2};
    for (int k = 0; k < 21; k++) {
      long d = (long)field(a + OFFSETS[k], SIZES[k]) - (long)field(c + OFFSETS[k], SIZES[k]);
      if (OFFSETS[k] == 36) d = a[36] - c[36];
      EXPECT_LE(std::labs(d), 1) << "field at " << OFFSETS[k];
    }
  }
};

TEST_F(SnapshotBike, UnpackThenPackIsStable) {
  bike_snapshot_ranges r;
  bike_snapshot_ranges_of(b, &r);
  bike_snapshot_state s = zero_state();
  s.frame_position[0] = 300.25;
  s.frame_position[1] = 20.5;
  s.frame_position[2] = 400.75;
  double a = 0.6;
  s.frame_quaternion[0] = std::cos(a / 2);
  s.frame_quaternion[2] = std::sin(a / 2);
  for (int i = 0; i < 4; i++) s.rider_quaternion[i] = s.frame_quaternion[i];
  s.rider_offset[1] = 1.5;
  s.rider_offset[2] = 0.25;
  s.steering = 0.3;
  // Taken as shares of the model's own travel, so the pose stays within range whatever bike is
  // loaded.
  s.swingarm = -0.4 * r.swingarm_travel;
  s.fork = -0.3 * r.fork_travel;
  s.front_wheel = 1.0;
  s.rear_wheel = -2.0;
  s.control = 0x52;  // second gear... index 2, throttle 5/15
  s.rpm = 8000;
  uint8_t packed[39], again[39];
  bike_snapshot_encode(&s, &r, packed);
  ASSERT_EQ(bike_unpack_snapshot(b, packed, 5, 0), 1);
  EXPECT_EQ(bike_gear(b), 2);
  EXPECT_NEAR(bike_throttle(b), 5.0f / 15, 1e-6);
  // One step of the code is about half an RPM, so the tolerance is two steps.
  EXPECT_NEAR(bike_engine_rpm(b), 8000, 1);
  bike_pack_snapshot(b, again);
  expect_close(packed, again);
  // A second round trip moves nothing further.
  uint8_t third[39];
  ASSERT_EQ(bike_unpack_snapshot(b, again, 5, 0), 1);
  bike_pack_snapshot(b, third);
  expect_close(again, third);
}

TEST_F(SnapshotBike, CrashedRiderAndGears) {
  uint8_t rec[39];
  bike_pack_snapshot(b, rec);
  rec[36] = 0xF7;  // crashed, timer high nibble 15
  ASSERT_EQ(bike_unpack_snapshot(b, rec, 5, 0), 1);
  // The full nibble, 15 of 15, stands for 128 ticks of the timer, which packs to the same byte
  // again.
  EXPECT_EQ(b->crash_timer, 128);
  EXPECT_EQ(bike_throttle(b), 0.0f);
  uint8_t out[39];
  bike_pack_snapshot(b, out);
  EXPECT_EQ(out[36], 0xF7);
  // Gear 6 cannot be: it decodes to the highest gear the model has.
  rec[36] = 0x06;
  ASSERT_EQ(bike_unpack_snapshot(b, rec, 5, 0), 1);
  EXPECT_EQ(b->crash_timer, 0);
  // The highest index with a positive ratio. A NaN ratio is passed over too, and index 0 is the
  // floor.
  int top = 5;
  while (top > 0 && !(b->model.gear_ratios[top] > 0)) top--;
  EXPECT_EQ(bike_gear(b), top);
  // The rider joint holds the rider again.
  EXPECT_EQ(dJointGetBody(b->joints[BIKE_RIDER_JOINT], 0), b->bodies[BIKE_RIDER]);
}

TEST_F(SnapshotBike, VelocitiesFromTheLastPose) {
  uint8_t rec[39];
  bike_pack_snapshot(b, rec);
  current_tick = 10;
  dBodySetLinearVel(b->bodies[BIKE_FRAME], 3, 4, 5);
  // The last argument is the number of ticks since the previous pose. Zero gives no time to divide
  // by, so the velocities set by hand must survive.
  ASSERT_EQ(bike_unpack_snapshot(b, rec, 5, 0), 1);  // n = 0: velocities kept
  const dReal* v = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
  EXPECT_DOUBLE_EQ(v[0], 3);
  EXPECT_DOUBLE_EQ(v[2], 5);
  // Moved 1/16 of the extent in x over two ticks.
  bike_snapshot_ranges r;
  bike_snapshot_ranges_of(b, &r);
  bike_snapshot_state s;
  // The start is read back from the record, so that it carries the same rounding as the pose the
  // bike was given.
  ASSERT_EQ(bike_snapshot_decode(rec, 5, &r, &s), 1);
  double before = s.frame_position[0];
  s.frame_position[0] += 8;
  bike_snapshot_encode(&s, &r, rec);
  // Decoded again after encoding: the expected speed must use the stored x, since dividing by two
  // short ticks magnifies the rounding.
  ASSERT_EQ(bike_snapshot_decode(rec, 5, &r, &s), 1);
  ASSERT_EQ(bike_unpack_snapshot(b, rec, 5, 2), 1);
  v = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
  EXPECT_NEAR(v[0], (s.frame_position[0] - before) / (2 * TICK_SECONDS), 1e-3);
  EXPECT_NEAR(v[1], 0, 1e-3);
  // The rotation bytes are the same in both records, so moving the bike must not make it spin.
  const dReal* w = dBodyGetAngularVel(b->bodies[BIKE_FRAME]);
  EXPECT_NEAR(w[0] + w[1] + w[2], 0, 1e-3);
  // TearDown restores the terrain but not this global tick.
  current_tick = 0;
}

}  // namespace
