// The per-tick dynamics of a bike: the physics step, the drivetrain and
// brakes, crashes and the pull back, collisions against the track, its
// objects and other bikes, and the dab step. Roost lives in bike/roost.h.
#pragma once
#include <ode/ode.h>
#include "core/caps.h"

struct bike;
struct shape;

// ---- physics step (after the world step of the tick)
// simulated = 0 (a bike posed from snapshots): only clears the accumulators.
void bike_physics_step(bike* b, int simulated);
// 0 when this tick's physics step of the bike reads and changes nothing
// but the bike itself (and the joints it makes), so that it may run beside
// the others and after later riders' robot and course steps; 1 when it may
// read the race (the pivot of a bike stopped past the finish reads the
// leader's gate times and the riding lines).
int bike_physics_step_reads_race(const bike* b);
// 0 upright, negative leaning to the right; 0 for a body whose forward axis
// is vertical (no horizontal heading to measure against).
float bike_roll_angle(dBodyID body);
void bike_push_to_velocity(dBodyID body, float force_limit, const float target[3]);
void bike_apply_steer_torque(bike* b, float torque);
float bike_steer_servo(const bike* b, float target);
float bike_front_slip_angle(const bike* b);

// ---- drivetrain and brakes
float bike_engine_torque(const bike* b);
void bike_step_drivetrain(bike* b);
void bike_cancel_joint_reactions(bike* b);

// ---- crashes, collisions, dabbing
// Non-zero when anything of the bike touched the terrain.
int bike_collide_track(bike* b);
// bike_collide_track in two halves: the contacts, which change nothing but
// the bike's own contact state and the contacts made (so bikes may run in
// parallel with their contacts queued), giving the bits of the parts that
// touched; then the crash and mishap that those bits start.
int bike_collide_track_contacts(bike* b);
void bike_collide_track_after(bike* b, int hits);
enum {
  // One bike's work against the track objects in one tick. A bike among
  // the bale walls of a real track tests a few hundred sphere pairs and
  // makes a few dozen contacts; a pile of thousands of statues would stall
  // the tick on the tests and the world step on the contacts.
  BIKE_OBJECT_SPHERE_PAIRS = CAP_TICK_OBJECT_SPHERE_PAIRS,
  BIKE_OBJECT_CONTACTS = 64,
};
// Bits of bike_collide_shape; 0 and nothing done once the tick's bound
// on the bike's work against objects is reached.
int bike_collide_object(bike* b, shape* s, dBodyID body, const float position[3], const float rotation[9]);
// 1 once this tick's bound on the bike's work against objects was reached:
// the rest of the tick's objects need not be visited.
int bike_object_bound_reached(const bike* b);
// The most sphere pairs bike_collide_object can test against the shape:
// each of its spheres against both tyres and every sphere of the parts.
long bike_object_sphere_pairs(const bike* b, const shape* s);
// Bits of b's parts that touched.
int bike_collide_bikes(bike* a, bike* b, int online);
// Whether bike_collide_bikes(a, b, 0) would find any touch, changing
// nothing (so pairs may be tested side by side): a pair without one
// would make no contact and change neither bike.
int bike_pair_touches(const bike* a, const bike* b);
// bike_collide_bikes(list[i], list[j], 0) for every pair i < j of a list
// sorted fastest first, in that order; pairs whose bounds lie apart are
// passed over (they could not touch), so the result is the same as the
// full double loop.
void bike_collide_pairs(bike* const* list, int n);
// How far from the frame's origin any part of the bike can touch.
float bike_reach(const bike* b);
// A posed remote or replay bike gets no collision test.
int bike_collide_remote(bike* b);
// Bits: 0 frame, 1 front wheel, 2 rear wheel, 3 fork upper, 4 fork lower,
// 5 swingarm, 6 rider.
int bike_collide_shape(bike* b, shape* s, dBodyID body, const float position[3], const float rotation[9], int force,
                       int skip_front);
void bike_check_crash(bike* b);
void bike_start_crash(bike* b);
void bike_pull_rider_back(bike* b);
void bike_step_crashed_legs(bike* b);
void bike_step_dab(bike* b);
void bike_soft_rope(dBodyID a, const float point_a[3], dBodyID b, const float point_b[3], float r);
// The crash handling of the physics step while the crash timer runs: arm
// ropes, the slow count down, the pull back and the re-attachment.
void bike_step_crash(bike* b);
