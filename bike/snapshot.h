// Packed bike snapshots: the 39-byte version 5 record (the only one
// written) and the 26-byte version 4 record of old replays. Little-endian;
// positions are fractions of the loaded terrain's extent.
#pragma once
#include <cstdint>

struct bike;

enum { BIKE_SNAPSHOT_BYTES = 39, BIKE_SNAPSHOT_V4_BYTES = 26, BIKE_SNAPSHOT_VERSION = 5 };

// One version 5 record.
struct bike_snapshot {
  uint8_t bytes[BIKE_SNAPSHOT_BYTES];
};

// What a snapshot holds, in the bike's own units (feet, radians, RPM).
struct bike_snapshot_state {
  double frame_position[3];
  double frame_quaternion[4];  // w, x, y, z
  double steering;             // steering head hinge angle
  double swingarm;             // swingarm pivot hinge angle, -travel..0
  double fork;                 // fork slider position, -travel..0
  double rider_offset[3];      // rider position - frame position (version 5)
  double rider_quaternion[4];  // version 5
  double rider_slide;          // 0..1 of the model's slide range (version 4)
  double front_wheel, rear_wheel;
  uint8_t control;
  double rpm;
};

// The extents the fractions are taken of.
struct bike_snapshot_ranges {
  double world_size;  // W
  double min_height;  // m
  double swingarm_travel;
  double fork_travel;
};

// 26 for version 4, 39 for version 5, 0 for any other version: a caller
// must refuse a size of 0 rather than read records of it.
int bike_snapshot_size(int version);

// The control byte of a rider attached (crash timer 0) or crashed.
uint8_t bike_snapshot_control_byte(int crash_timer, int gear, float foot_down, float throttle);

// The field encodings; non-finite values go to the low end of their field,
// quaternions are normalised first (identity when they have no length).
void bike_snapshot_encode(const bike_snapshot_state* s, const bike_snapshot_ranges* r, uint8_t out[BIKE_SNAPSHOT_BYTES]);
// 0 for an unknown version.
int bike_snapshot_decode(const uint8_t* in, int version, const bike_snapshot_ranges* r, bike_snapshot_state* s);

// The ranges for a bike on the loaded terrain.
void bike_snapshot_ranges_of(const bike* b, bike_snapshot_ranges* r);

void bike_pack_snapshot(const bike* b, uint8_t buffer[BIKE_SNAPSHOT_BYTES]);
// Applies a version 4 or 5 snapshot to a (disabled) bike; ticks since the
// previous snapshot applied to it, 0 when none (velocities kept). 0 when
// the version is unknown (nothing applied).
int bike_unpack_snapshot(bike* b, const uint8_t* snapshot, int version, int ticks);

// The rotation vector (axis times angle, world frame) that turns
// orientation a into b, both quaternions w, x, y, z; the shorter way round.
void bike_rotation_vector(const double a[4], const double b[4], double out[3]);
