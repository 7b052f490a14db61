// The one layer between the bike simulation and the physics library.
//
// The library aborts the process on a NaN force, a bad mass or a broken
// contact, so everything that reaches it from subsystem 4 passes through
// here: non-finite values are refused (and logged), masses are re-centred
// and checked, contact parameters are brought into their valid ranges.
#pragma once
#include <ode/ode.h>

#include <vector>

// No field reaches farther from its origin than this (ft): the largest
// height grid at a generous spacing. A coordinate, radius or height
// beyond it is not a track's but a damaged file's.
const double PHYSICS_FIELD_LIMIT = 65536;
// The deepest contact handed to the library (ft): no overlap on a field
// is deeper than the field is wide, and a deeper one (a huge sphere, a
// wild height) would ask the solver for an unbounded push. Bikes piled on
// one another in a race do overlap by several feet, so the bound must sit
// far above play.
const double PHYSICS_MAX_CONTACT_DEPTH = PHYSICS_FIELD_LIMIT;

// ---- the library and the race's world

// The game's gravity (ft/s^2, downward).
const double PHYSICS_GRAVITY = 32;

// Starts the physics library with its errors, failed checks and messages
// going to the log, never to the terminal. Every program that steps the
// physics (the game, its tests and benchmarks) starts it here. An error or
// a failed check of the library's own ends the process after its line in
// the log: the library cannot go on from one. A message (the solver's
// "LCP internal error", say) is logged, the first 32 of a run and then one
// in 1024 with the count, so a bike stuck for a race cannot flood the log.
void physics_open_library();
// The library started, and the world (with the game's gravity) and joint
// group a race steps in made: physics_world and contact_group.
void physics_open_world();
// Destroys the joint group and the world, those of them there are, and
// closes the library when there was a world.
void physics_close_world();

int physics_finite(double v);
int physics_finite3(const float v[3]);
int physics_finite_n(const double* v, int n);

// 1 when v is finite and within PHYSICS_FIELD_LIMIT of the origin.
int physics_in_field(double v);

// Each refuses a non-finite input (a position also one beyond the field)
// and leaves the body unchanged.
void physics_add_force(dBodyID body, double x, double y, double z);
void physics_add_force_at_pos(dBodyID body, const double force[3], const double point[3]);
void physics_add_torque(dBodyID body, double x, double y, double z);
void physics_add_rel_torque(dBodyID body, double x, double y, double z);
void physics_set_position(dBodyID body, double x, double y, double z);
void physics_set_rotation(dBodyID body, const dMatrix3 r);
void physics_set_linear_vel(dBodyID body, double x, double y, double z);
void physics_set_angular_vel(dBodyID body, double x, double y, double z);

// Re-centres the mass at the body's origin, checks it and sets it; 0 (the
// body keeping its old mass) when it is not a valid finite mass.
int physics_set_mass(dBodyID body, dMass* mass);

// Sets a parameter of a hinge, slider, hinge-2 or angular motor joint; a
// non-finite value is refused.
void physics_set_joint_param(dJointID joint, int parameter, double value);

// The least h k + c of a spring (lbf/ft over a tick plus lbf s/ft). A
// weaker one pushes with no force worth the name, and its mixing term
// (beyond 10^9) breaks the library's solver down until it aborts; a
// setting stored with six decimals still gives 10^-6.
const double PHYSICS_LEAST_SPRING = 1e-9;

// Surface parameters of a spring of stiffness k and damping c over one
// tick: soft ERP h k / (h k + c), soft CFM 1 / (h k + c). Negative or
// non-finite k and c count as 0; 0 when there is then no spring at all
// (h k + c below PHYSICS_LEAST_SPRING: the mixing term would be infinite
// or too large for the solver), 1 otherwise.
int physics_spring(double k, double c, double* erp, double* cfm);

// Creates a contact joint in contact_group between the two bodies (either
// may be none for the static world) and attaches the feedback record.
// Refuses (none) a contact with a non-finite or zero normal, a non-finite
// depth, a position beyond the field, or no bodies; the depth is held to
// 0..PHYSICS_MAX_CONTACT_DEPTH, mu, ERP and CFM to valid ranges.
dJointID physics_make_contact(dContact* contact, dBodyID first, dBodyID second, dJointFeedback* feedback);

// Joints held back, checked, for the thread that owns the worlds to make
// in order: a worker thread may not touch a world or the joint group, and
// a bike about to move to another world must have no tick joints yet.
struct physics_queued_contact {
  int motor;  // 1: a one-axis angular motor of first against the world
  dContact contact;
  dBodyID first, second;
  dJointFeedback* feedback;
  double axis[3], velocity, force_limit;
};
struct physics_contact_queue {
  std::vector<physics_queued_contact> contacts;
};
// While a queue is set on the calling thread (none: make at once),
// physics_make_contact and physics_make_world_motor check a joint and
// append it there, giving none. Gives the queue that was set before.
physics_contact_queue* physics_queue_contacts(physics_contact_queue* queue);
// Makes the queued joints in the order they came and empties the queue;
// while the calling thread has a queue set they are appended to it.
void physics_make_queued_contacts(physics_contact_queue* queue);

// Makes a queued joint in the given group (in the world of its bodies):
// worlds that step side by side make their joints in groups of their own.
void physics_make_queued_in(const physics_queued_contact& q, dJointGroupID group);
// The world a queued joint is made in; none (and it is refused) when its
// bodies are in two worlds.
dWorldID physics_queued_world(const physics_queued_contact& q);

// A one-axis angular motor joint in contact_group on the body against the
// world; refused when the axis, velocity or limit is not finite or the
// axis is zero.
void physics_make_world_motor(dBodyID body, const float axis[3], float velocity, float force_limit);

// The game thread's held joints: while holding, every joint the game
// thread makes waits in one queue, in order, until the world step makes
// them (so bikes can change worlds first); the queue lasts across ticks.
void physics_hold_joints(int on);
physics_contact_queue* physics_held_joints();
// Makes the held joints now, whether holding or not.
void physics_make_held_joints();
// Empties contact_group and drops the held joints with it.
void physics_empty_joints();
// A held joint on a replaced body goes to its replacement; one on a body
// about to be destroyed is dropped.
void physics_replace_held_body(dBodyID old_body, dBodyID new_body);
