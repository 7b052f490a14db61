// The one layer between the bike simulation and the physics library.
//
// The library aborts the process on a NaN force, a bad mass or a broken
// contact, so everything that reaches it from subsystem 4 passes through
// here: non-finite values are refused (and logged), masses are re-centred
// and checked, contact parameters are brought into their valid ranges.
#pragma once
#include <ode/ode.h>

#include <vector>

int physics_finite(double v);
int physics_finite3(const float v[3]);
int physics_finite_n(const double* v, int n);

// Each refuses a non-finite input and leaves the body unchanged.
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

// Surface parameters of a spring of stiffness k and damping c over one
// tick: soft ERP h k / (h k + c), soft CFM 1 / (h k + c). Negative or
// non-finite k and c count as 0; 0 when there is then no spring at all
// (the mixing term would be infinite), 1 otherwise.
int physics_spring(double k, double c, double* erp, double* cfm);

// Creates a contact joint in contact_group between the two bodies (either
// may be none for the static world) and attaches the feedback record.
// Refuses (none) a contact with a non-finite or zero normal, a non-finite
// position or depth, or no bodies; mu, ERP and CFM are held to valid
// ranges.
dJointID physics_make_contact(dContact* contact, dBodyID first, dBodyID second, dJointFeedback* feedback);

// Contacts held back, checked, for the thread that owns the world to make
// in order: a worker thread may not touch the world or the joint group.
struct physics_queued_contact {
  dContact contact;
  dBodyID first, second;
  dJointFeedback* feedback;
};
struct physics_contact_queue {
  std::vector<physics_queued_contact> contacts;
};
// While a queue is set on the calling thread (none: make at once),
// physics_make_contact checks a contact and appends it there, giving none.
void physics_queue_contacts(physics_contact_queue* queue);
// Makes the queued contacts in the order they came and empties the queue.
void physics_make_queued_contacts(physics_contact_queue* queue);
