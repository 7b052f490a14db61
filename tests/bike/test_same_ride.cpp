// The same race rides the same in every build type, to the last bit: the
// end state of a robot race against a recorded digest, and the rounding the
// bike code relies on when it takes body positions as floats.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ripemd160.h"
#include "robot_race_fixture.h"

namespace {

// The bikes' bodies at the end of the race: position, rotation and both
// velocities, in slot order.
void ride_digest(char hex[41]) {
  ripemd160_ctx ctx;
  ripemd160_init(&ctx);
  for (int i = 0; i < RIDER_SLOTS; i++) {
    const bike* b = rider_bikes[i];
    if (!b) continue;
    for (dBodyID body : b->bodies) {
      ripemd160_update(&ctx, dBodyGetPosition(body), 3 * sizeof(dReal));
      ripemd160_update(&ctx, dBodyGetQuaternion(body), 4 * sizeof(dReal));
      ripemd160_update(&ctx, dBodyGetLinearVel(body), 3 * sizeof(dReal));
      ripemd160_update(&ctx, dBodyGetAngularVel(body), 3 * sizeof(dReal));
    }
  }
  ripemd160_final(&ctx);
  ripemd160_to_hex(ctx.digest, hex);
}

// Ten robots for 60 s of one lap of Rabbit Hill. A change meant to alter
// the ride changes this digest: record the new one from the README's build,
// and check that a Release build reproduces it.
constexpr const char* RABBITHILL_TEN_ROBOTS_60S = "74de9ee1422939e262251a198d01d66974dea130";

int ten_robots_ride_as_recorded() {
  robot_race::result r = robot_race::race(10, 1, 0, 60);
  if (r.status) return r.status;
  if (r.robots != 10) return 10;
  char hex[41];
  ride_digest(hex);
  const dReal* p = dBodyGetPosition(bike_frame_body(rider_bikes[0]));
  fprintf(stderr, "ride digest %s (bike 0 at x %a)\n", hex, p[0]);
  return strcmp(hex, RABBITHILL_TEN_ROBOTS_60S) == 0 ? 0 : 20;
}

#if defined(__GNUC__) && !defined(__clang__)
#define OPAQUE __attribute__((noipa))
#else
#define OPAQUE __attribute__((noinline))
#endif

// A pair of body coordinates taken as floats and handed on as doubles, as
// the rider springs and the dab push do with the rider's place. Where the
// compiler vectorises the pair it may drop the rounding in some builds and
// keep it in others.
OPAQUE void pair_through_float(const double in[2], double out[2]) {
  float f[2];
  f[0] = (float)in[0];
  f[1] = (float)in[1];
  out[0] = f[0];
  out[1] = f[1];
}

}  // namespace

TEST(SameRide, APairOfDoublesTakenAsFloatsIsRounded) {
  // A rider's x at the gate of Rabbit Hill, and a height near his: neither
  // is a float.
  const double in[2] = {0x1.b6828f6000007p+7, 0x1.6a7144000001p+4};
  double out[2];
  pair_through_float(in, out);
  for (int i = 0; i < 2; i++) EXPECT_EQ(out[i], (double)(float)in[i]) << "coordinate " << i;
}

TEST(SameRide, TenRobotsOnRabbitHillEndAsRecorded) {
  // Race start keeps state for the whole process, so the race has one of
  // its own; the child alone reads the game data.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
        exit(ten_robots_ride_as_recorded());
      },
      ::testing::ExitedWithCode(0), "");
}
