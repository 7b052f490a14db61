// The guard layer in front of the physics library.
#include "bike/physics_guard.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/shared_state.h"
#include "platform/norl.h"

namespace {

// One line per kind of refusal would flood the log at 128 ticks a second.
// Collision workers refuse too, hence the atomic count.
std::atomic<int> refusals_logged{0};

// Null means joints are made at once; otherwise this thread's joints are collected in the queue.
// Being per thread, it lets workers collide in parallel without touching the shared world or each
// other's queues.
thread_local physics_contact_queue* contact_queue = nullptr;

// 1 while another refusal may still be logged.
int may_log_refusal() { return refusals_logged.load() < 32 && refusals_logged.fetch_add(1) < 32; }

// All kinds of refusal share the same budget of 32 log lines.
void refuse(const char* what) {
  if (!may_log_refusal()) return;
  norl_log("Physics: refused a non-finite %s\n", what);
}

// The library's messages so far; atomic, since worker threads step worlds.
std::atomic<long> library_messages{0};

void log_library_line(int number, const char* message, va_list args, const char* after) {
  // Longer messages are cut to fit the buffer.
  char text[1024];
  vsnprintf(text, sizeof text, message, args);
  norl_log("ODE %d: %s%s\n", number, text, after);
}

void library_message(int number, const char* message, va_list args) {
  // Each message takes its own number from the atomic increment, so two threads cannot both log
  // the same count.
  const long n = ++library_messages;
  if (n <= 32) {
    log_library_line(number, message, args, n == 32 ? " (from here on one in 1024 is logged)" : "");
  } else if (n % 1024 == 0) {
    char count[64];
    snprintf(count, sizeof count, " (%ld messages so far)", n);
    log_library_line(number, message, args, count);
  }
}

// Serves as both error and debug handler. The library does not expect to continue after such a
// failure, so the process ends once the message is logged.
void library_error(int number, const char* message, va_list args) {
  log_library_line(number, message, args, "");
  abort();
}

// Joints collected while physics_hold_joints is on, waiting for physics_make_held_joints.
physics_contact_queue held;

// A joint lives in the world of the bodies it joins; two bodies of two
// worlds cannot be joined (none).
dWorldID world_of(dBodyID first, dBodyID second) {
  // A null body stands for the fixed world, so the other body alone decides; with two nulls there
  // is no world either.
  dWorldID a = first ? dBodyGetWorld(first) : nullptr, b = second ? dBodyGetWorld(second) : nullptr;
  if (a && b && a != b) {
    if (may_log_refusal()) norl_log("Physics: refused a joint between two worlds\n");
    return nullptr;
  }
  return a ? a : b;
}

// The joint belongs to the group and disappears when that is emptied. The library keeps the
// feedback pointer and writes to it during the world step, so it must stay valid until then.
dJointID make_contact(const dContact* contact, dBodyID first, dBodyID second, dJointFeedback* feedback,
                      dJointGroupID group) {
  dWorldID world = world_of(first, second);
  if (!world) return nullptr;
  dJointID j = dJointCreateContact(world, group, contact);
  dJointAttach(j, first, second);
  if (feedback) dJointSetFeedback(j, feedback);
  return j;
}

void make_world_motor(const physics_queued_contact& q, dJointGroupID group) {
  dJointID m = dJointCreateAMotor(dBodyGetWorld(q.first), group);
  // The null second body ties the motor to the world, and the 0 before the axis components gives
  // the axis in world coordinates.
  dJointAttach(m, q.first, nullptr);
  dJointSetAMotorNumAxes(m, 1);
  dJointSetAMotorAxis(m, 0, 0, q.axis[0], q.axis[1], q.axis[2]);
  physics_set_joint_param(m, dParamVel, q.velocity);
  physics_set_joint_param(m, dParamFMax, q.force_limit);
}

void make(const physics_queued_contact& q) { physics_make_queued_in(q, contact_group); }

}  // namespace

// Turns one queued entry into a real joint in the group given. The values are not checked again:
// physics_make_contact and physics_make_world_motor check them before queuing.
void physics_make_queued_in(const physics_queued_contact& q, dJointGroupID group) {
  if (q.motor)
    make_world_motor(q, group);
  else
    make_contact(&q.contact, q.first, q.second, q.feedback, group);
}

// Null when the entry cannot become a joint, as for a contact between bodies of two worlds.
dWorldID physics_queued_world(const physics_queued_contact& q) {
  return q.motor ? dBodyGetWorld(q.first) : world_of(q.first, q.second);
}

int physics_finite(double v) { return std::isfinite(v) ? 1 : 0; }

int physics_in_field(double v) { return std::isfinite(v) && std::fabs(v) <= PHYSICS_FIELD_LIMIT; }

int physics_finite3(const float v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

int physics_finite_n(const double* v, int n) {
  for (int i = 0; i < n; i++)
    if (!std::isfinite(v[i])) return 0;
  return 1;
}

// A null body is passed over silently, while a non-finite component drops the whole force. One NaN
// in a body would spread through the solver to everything joined to it. The other setters here
// follow the same pattern.
void physics_add_force(dBodyID body, double x, double y, double z) {
  if (!body) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return refuse("force");
  dBodyAddForce(body, x, y, z);
}

void physics_add_force_at_pos(dBodyID body, const double force[3], const double point[3]) {
  if (!body) return;
  if (!physics_finite_n(force, 3) || !physics_finite_n(point, 3)) return refuse("force");
  dBodyAddForceAtPos(body, force[0], force[1], force[2], point[0], point[1], point[2]);
}

void physics_add_torque(dBodyID body, double x, double y, double z) {
  if (!body) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return refuse("torque");
  dBodyAddTorque(body, x, y, z);
}

// Unlike physics_add_torque, the components are along the body's own axes, which is how the
// drivetrain turns the wheel about its axle.
void physics_add_rel_torque(dBodyID body, double x, double y, double z) {
  if (!body) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return refuse("torque");
  dBodyAddRelTorque(body, x, y, z);
}

void physics_set_position(dBodyID body, double x, double y, double z) {
  if (!body) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return refuse("position");
  // A finite but far position is refused separately from a NaN, and the body stays where it was.
  if (!physics_in_field(x) || !physics_in_field(y) || !physics_in_field(z)) {
    if (may_log_refusal()) norl_log("Physics: refused a position beyond the field\n");
    return;
  }
  dBodySetPosition(body, x, y, z);
}

void physics_set_rotation(dBodyID body, const dMatrix3 r) {
  if (!body) return;
  // dMatrix3 is three rows of four, so the unused fourth column must be finite too.
  if (!physics_finite_n(r, 12)) return refuse("rotation");
  dBodySetRotation(body, r);
}

void physics_set_linear_vel(dBodyID body, double x, double y, double z) {
  if (!body) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return refuse("velocity");
  dBodySetLinearVel(body, x, y, z);
}

void physics_set_angular_vel(dBodyID body, double x, double y, double z) {
  if (!body) return;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return refuse("velocity");
  dBodySetAngularVel(body, x, y, z);
}

// Returns 1 once the mass is set and 0 when the body keeps its old one. The caller's struct is
// changed in place when its centre has to be moved.
int physics_set_mass(dBodyID body, dMass* mass) {
  if (!body || !mass) return 0;
  if (!std::isfinite(mass->mass) || !physics_finite_n(mass->c, 3) || !physics_finite_n(mass->I, 12)) {
    refuse("mass");
    return 0;
  }
  // The library wants the centre of mass at the body's origin; the translation moves it there and
  // adjusts the inertia to match.
  if (mass->c[0] != 0 || mass->c[1] != 0 || mass->c[2] != 0) dMassTranslate(mass, -mass->c[0], -mass->c[1], -mass->c[2]);
  // Positive mass and a positive definite inertia (leading minors).
  const dReal* I = mass->I;
  // Rows start at 0, 4 and 8. A diagonal of 2, 3, 4 gives the minors 2, 6 and 24, all positive, so
  // it passes.
  double m1 = I[0];
  double m2 = I[0] * I[5] - I[1] * I[4];
  double m3 = I[0] * (I[5] * I[10] - I[6] * I[9]) - I[1] * (I[4] * I[10] - I[6] * I[8]) +
              I[2] * (I[4] * I[9] - I[5] * I[8]);
  // Written as negated comparisons so that NaN is refused as well.
  if (!(mass->mass > 0) || !(m1 > 0) || !(m2 > 0) || !(m3 > 0) || !std::isfinite(m3)) {
    if (may_log_refusal()) norl_log("Physics: refused a mass of %g\n", (double)mass->mass);
    return 0;
  }
  dBodySetMass(body, mass);
  return 1;
}

void physics_set_joint_param(dJointID joint, int parameter, double value) {
  if (!joint) return;
  if (!std::isfinite(value)) return refuse("joint parameter");
  // A negative force limit or mixing term has no meaning to the library.
  int base = parameter & 0xff;
  if ((base == dParamFMax || base == dParamCFM || base == dParamStopCFM || base == dParamSuspensionCFM) && value < 0)
    value = 0;
  // Each joint type has its own setter in the library; for types not listed the call does nothing.
  switch (dJointGetType(joint)) {
    case dJointTypeHinge: dJointSetHingeParam(joint, parameter, value); break;
    case dJointTypeSlider: dJointSetSliderParam(joint, parameter, value); break;
    case dJointTypeHinge2: dJointSetHinge2Param(joint, parameter, value); break;
    case dJointTypeAMotor: dJointSetAMotorParam(joint, parameter, value); break;
    default: break;
  }
}

// Converts a spring k and damper c into the solver's terms for one tick: erp = hk / (hk + c) and
// cfm = 1 / (hk + c). With hk = 10 and c = 10 that is 0.5 and 0.05.
int physics_spring(double k, double c, double* erp, double* cfm) {
  const double h = TICK_SECONDS;
  // A negative, NaN or infinite term counts as absent, so the other one can still act alone.
  if (!(k >= 0) || !std::isfinite(k)) k = 0;
  if (!(c >= 0) || !std::isfinite(c)) c = 0;
  double hk = h * k, sum = hk + c;
  *erp = 0;
  *cfm = 0;
  // With next to no spring and damping the division would blow up; the outputs stay 0 and the
  // caller is told to make no joint.
  if (!(sum >= PHYSICS_LEAST_SPRING) || !std::isfinite(sum)) return 0;
  *erp = hk / sum;
  *cfm = 1 / sum;
  return 1;
}

// Checks and repairs the contact in place, then makes or queues it. Null is returned both for a
// refusal and for a queued contact, so it does not by itself mean failure; contact forces are to
// be read through feedback.
dJointID physics_make_contact(dContact* contact, dBodyID first, dBodyID second, dJointFeedback* feedback) {
  if (!first && !second) return nullptr;
  if (!contact_group) return nullptr;
  dContactGeom& g = contact->geom;
  if (!physics_finite_n(g.pos, 3) || !physics_finite_n(g.normal, 3) || !std::isfinite(g.depth)) {
    refuse("contact");
    return nullptr;
  }
  if (!physics_in_field(g.pos[0]) || !physics_in_field(g.pos[1]) || !physics_in_field(g.pos[2])) {
    if (may_log_refusal()) norl_log("Physics: refused a contact beyond the field\n");
    return nullptr;
  }
  double len = std::sqrt(g.normal[0] * g.normal[0] + g.normal[1] * g.normal[1] + g.normal[2] * g.normal[2]);
  // A normal of almost no length has no direction to push in, so the contact is refused; others
  // are scaled to length 1, (0, 2, 0) becoming (0, 1, 0).
  if (!(len > 1e-12) || !std::isfinite(len)) {
    refuse("contact normal");
    return nullptr;
  }
  for (int i = 0; i < 3; i++) g.normal[i] /= len;
  if (g.depth < 0) g.depth = 0;
  // The correcting push grows with depth, so the cap keeps a deep overlap from throwing the bodies
  // apart.
  if (g.depth > PHYSICS_MAX_CONTACT_DEPTH) g.depth = PHYSICS_MAX_CONTACT_DEPTH;
  dSurfaceParameters& s = contact->surface;
  if (!(s.mu >= 0)) s.mu = 0;  // NaN included
  // The soft values and the friction direction are looked at only when their mode bit is set, as
  // the library ignores them otherwise.
  if (s.mode & dContactSoftERP) {
    if (!(s.soft_erp >= 0)) s.soft_erp = 0;
    if (s.soft_erp > 1) s.soft_erp = 1;
  }
  if (s.mode & dContactSoftCFM) {
    if (!(s.soft_cfm >= 0) || !std::isfinite(s.soft_cfm)) s.soft_cfm = 0;
  }
  if (s.mode & dContactFDir1) {
    double f = std::sqrt(contact->fdir1[0] * contact->fdir1[0] + contact->fdir1[1] * contact->fdir1[1] +
                         contact->fdir1[2] * contact->fdir1[2]);
    // Without a usable direction the bit is cleared and the library picks its own friction
    // directions.
    if (!(f > 1e-12) || !std::isfinite(f))
      s.mode &= ~dContactFDir1;
    else
      for (int i = 0; i < 3; i++) contact->fdir1[i] /= f;
  }
  g.g1 = g.g2 = nullptr;
  if (contact_queue) {
    physics_queued_contact q = {};
    // The contact is copied, so the caller's may be a local variable. Bodies and feedback are kept
    // as pointers and must still exist when the queue is made.
    q.contact = *contact;
    q.first = first;
    q.second = second;
    q.feedback = feedback;
    contact_queue->contacts.push_back(q);
    return nullptr;
  }
  return make_contact(contact, first, second, feedback, contact_group);
}

void physics_make_world_motor(dBodyID body, const float axis[3], float velocity, float force_limit) {
  if (!body || !contact_group || !physics_finite3(axis)) return;
  if (!std::isfinite(velocity) || !std::isfinite(force_limit)) return;
  float l2 = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
  // The axis needs a length above 1e-6 to name a direction.
  if (!(l2 > 1e-12f)) return;
  physics_queued_contact q = {};
  q.motor = 1;
  q.first = body;
  for (int i = 0; i < 3; i++) q.axis[i] = axis[i];
  q.velocity = velocity;
  q.force_limit = force_limit;
  if (contact_queue)
    contact_queue->contacts.push_back(q);
  else
    make_world_motor(q, contact_group);
}

// Directs this thread's joints into the queue, or back to direct making with null. The former
// queue is returned so that a nested user can restore it.
physics_contact_queue* physics_queue_contacts(physics_contact_queue* queue) {
  physics_contact_queue* before = contact_queue;
  contact_queue = queue;
  return before;
}

// If another queue is active on this thread the entries are appended to it in order, otherwise
// they become joints now. Either way the queue ends empty and can be reused.
void physics_make_queued_contacts(physics_contact_queue* queue) {
  if (contact_queue && contact_queue != queue)
    contact_queue->contacts.insert(contact_queue->contacts.end(), queue->contacts.begin(), queue->contacts.end());
  else
    for (const physics_queued_contact& q : queue->contacts) make(q);
  queue->contacts.clear();
}

// Acts on the calling thread only. Turning it off sets direct making, whatever queue was active
// before.
void physics_hold_joints(int on) { contact_queue = on ? &held : nullptr; }

physics_contact_queue* physics_held_joints() { return &held; }

// Makes the held joints in the order they were queued and then restores the thread's queue.
void physics_make_held_joints() {
  physics_contact_queue* before = physics_queue_contacts(nullptr);
  // The group may be gone (shut down) with joints still held.
  if (contact_group)
    for (const physics_queued_contact& q : held.contacts) make(q);
  held.contacts.clear();
  physics_queue_contacts(before);
}

// Removes the joints made so far and forgets the held ones; the group itself stays for the next
// tick.
void physics_empty_joints() {
  if (contact_group) dJointGroupEmpty(contact_group);
  held.contacts.clear();
}

// Held entries store bare body ids, so a body being replaced or removed must be exchanged here
// before they are made. old_body must be a real body, since a null second stands for the world.
void physics_replace_held_body(dBodyID old_body, dBodyID new_body) {
  std::vector<physics_queued_contact>& c = held.contacts;
  if (new_body) {
    for (physics_queued_contact& q : c) {
      if (q.first == old_body) q.first = new_body;
      if (q.second == old_body) q.second = new_body;
    }
    return;
  }
  // Without a replacement, entries naming the old body are dropped by moving the rest forward,
  // which keeps their order.
  size_t k = 0;
  for (size_t i = 0; i < c.size(); i++)
    if (c[i].first != old_body && c[i].second != old_body) c[k++] = c[i];
  c.resize(k);
}

// The handlers are set before a world exists, so messages from its creation onwards already reach
// the log.
void physics_open_library() {
  dInitODE2(0);
  dSetErrorHandler(library_error);
  dSetDebugHandler(library_error);
  dSetMessageHandler(library_message);
}

// Gravity acts along -y. The contact group is created last, and a null group makes the contact and
// motor functions above do nothing.
void physics_open_world() {
  physics_open_library();
  physics_world = dWorldCreate();
  dWorldSetGravity(physics_world, 0, -PHYSICS_GRAVITY, 0);
  contact_group = dJointGroupCreate(0);
}

// The group goes before the world its joints live in. Both pointers end null, so a second call
// does nothing, and dCloseODE is called only when a world was open.
void physics_close_world() {
  if (contact_group) dJointGroupDestroy(contact_group);
  contact_group = nullptr;
  if (physics_world) {
    dWorldDestroy(physics_world);
    dCloseODE();
  }
  physics_world = nullptr;
}
