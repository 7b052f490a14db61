// ".shp" sphere sets: loading, the cache, instances and contacts.
#include "bike/shapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/physics_guard.h"
#include "bike/vec3.h"
#include "core/util.h"
#include "core/vfs.h"
#include "platform/norl.h"
#include "track/terrain.h"

using namespace vec3;

namespace {

// Owns the cached shapes. shape_load puts the same pointer here and in shape_names, and
// shape_purge frees the blocks through this array before it empties both, so the two must change
// together.
growable_array shape_cache = {nullptr, 0, 0, (int32_t)sizeof(shape*)};
// The cached shapes by their exact name: a track of thousands of statues
// of as many shape names must not compare every name with every other.
std::unordered_map<std::string, shape*> shape_names;

// Terrain contacts use this pair instead of the sphere's own stiffness and damping; the friction
// still comes from the sphere.
const float TERRAIN_STIFFNESS = 2500, TERRAIN_DAMPING = 250;
// The surface values of a tyre in shape_collide_wheel. A pair takes the smaller of each value, so
// a sphere of friction 0.6 keeps 0.6 against the tyre's 1.
const float TYRE_FRICTION = 1, TYRE_STIFFNESS = 25000, TYRE_DAMPING = 2500;
const float PENALTY_LIMIT = 1000;
// Each sphere is seven numbers, each at least one character with a
// separator before it.
const int MIN_SPHERE_BYTES = 14;

size_t shape_block_size(int count, const char* name) {
  return sizeof(shape) + (size_t)count * sizeof(shape_sphere) + strlen(name) + 1;
}

// Bytes left in a fresh stream of the file, counted up to want, within
// the cap its reader reads to (the reader tells of a cut).
int file_has_bytes(const char* name, long want) {
  // A second stream leaves the caller's own at its place after the count. Reading stops once want
  // is reached.
  stream* s = vfs_cap_bytes_quietly(vfs_open(name, "rb"), CAP_SHAPE_FILE_BYTES);
  if (!s) return 0;
  char buffer[4096];
  long total = 0;
  while (total < want) {
    int got = vfs_read(s, buffer, sizeof buffer);
    if (got <= 0) break;
    total += got;
  }
  vfs_close(s);
  return total >= want;
}

// Reads the spheres after the count; 0 on any bad or missing value.
int read_spheres(stream* s, shape_sphere* spheres, int count) {
  for (int i = 0; i < count; i++) {
    shape_sphere& p = spheres[i];
    if (vfs_scanf(s, "%f %f %f", &p.centre[0], &p.centre[1], &p.centre[2]) != 3) return 0;
    if (vfs_scanf(s, "%f %f %f %f", &p.radius, &p.friction, &p.stiffness, &p.damping) != 4) return 0;
    // NaN has to be caught here: the comparisons below are false for it and would let it through.
    if (!finite(p.centre) || !std::isfinite(p.radius) || !std::isfinite(p.friction) ||
        !std::isfinite(p.stiffness) || !std::isfinite(p.damping))
      return 0;
    // Zero is allowed. The overlap test squares the sum of two radii, so with a negative radius -3
    // and 1 would touch within a distance of 2.
    if (p.radius < 0) return 0;
    // A sphere larger than any field, or placed beyond one, is a damaged
    // file: every bike would sink unboundedly deep into it.
    if (p.radius > PHYSICS_FIELD_LIMIT || length(p.centre) > PHYSICS_FIELD_LIMIT) return 0;
  }
  return 1;
}

// A refused file gives none, as a missing one does; only the log says why
// (an object without its shape says what it lost).
shape* shape_read(const char* name) {
  stream* s = vfs_cap_bytes(vfs_open(name, "rb"), CAP_SHAPE_FILE_BYTES);
  if (!s) return nullptr;
  int count;
  if (vfs_scanf(s, "%d", &count) != 1 || count < 0) {
    vfs_close(s);
    norl_log("Bad shape file \"%.900s\"\n", name);
    return nullptr;
  }
  if (count > SHAPE_MAX_SPHERES) {
    norl_log("Shape file \"%.900s\" holds more than %d spheres: read up to them\n", name, (int)SHAPE_MAX_SPHERES);
    count = SHAPE_MAX_SPHERES;
  }
  // Checked before the allocation, so that a damaged count cannot ask for far more memory than the
  // file could fill. One sphere needs 1 + 14 = 15 bytes, as in "1 0 0 0 0 0 0 0".
  if (!file_has_bytes(name, 1 + (long)count * MIN_SPHERE_BYTES)) {
    vfs_close(s);
    norl_log("Bad shape file \"%.900s\"\n", name);
    return nullptr;
  }
  size_t size = shape_block_size(count, name);
  shape* sh = (shape*)mem_alloc(size);
  sh->count = count;
  sh->spheres = (shape_sphere*)(sh + 1);
  char* text = (char*)(sh->spheres + count);
  strcpy(text, name);
  sh->name = text;
  // No source marks a cached shape: place_spheres refuses to move it and shape_free_instance
  // leaves it alone.
  sh->source = nullptr;
  sh->users = 0;
  sh->shared = nullptr;
  if (!read_spheres(s, sh->spheres, count)) {
    free(sh);
    vfs_close(s);
    norl_log("Bad shape file \"%.900s\"\n", name);
    return nullptr;
  }
  vfs_close(s);
  float radius = 0;
  for (int i = 0; i < count; i++) {
    // The bound is taken around the object's origin, so it holds under any rotation. A sphere of
    // radius 1 with its centre 3 away reaches 4.
    float r = length(sh->spheres[i].centre) + sh->spheres[i].radius;
    if (r > radius) radius = r;
  }
  sh->radius = radius;
  return sh;
}

void place_centre(float o[3], const float c[3], const float position[3], const float r[9]) {
  o[0] = r[0] * c[0] + r[1] * c[1] + r[2] * c[2] + position[0];
  o[1] = r[3] * c[0] + r[4] * c[1] + r[5] * c[2] + position[1];
  o[2] = r[6] * c[0] + r[7] * c[1] + r[8] * c[2] + position[2];
}

// Moves an instance's spheres to world space from its source's centres.
int place_spheres(shape* instance, const float position[3], const float r[9]) {
  // A cached shape has no source and is refused, which keeps its object-frame centres intact. An
  // instance is placed from the source's centres at each call, so rounding does not build up
  // between placements.
  if (!instance || !instance->source || !finite(position)) return 0;
  const shape* src = instance->source;
  for (int i = 0; i < instance->count; i++) place_centre(instance->spheres[i].centre, src->spheres[i].centre, position, r);
  return 1;
}

// The overlap test of shape_collide_spheres, sum for sum.
int spheres_overlap(const float a[3], float radius_a, const float b[3], float radius_b) {
  float d[3];
  sub(d, b, a);
  const float sum = radius_a + radius_b;
  // Spheres that just meet do not overlap: radii 2 and 3 at distance 5 compare 25 with 25. NaN
  // gives no overlap either.
  return length2(d) < sum * sum;
}

void point_velocity(dBodyID body, const float p[3], float out[3]) {
  if (!body) {
    set(out, 0, 0, 0);
    return;
  }
  dVector3 v;
  dBodyGetPointVel(body, p[0], p[1], p[2], v);
  set(out, (float)v[0], (float)v[1], (float)v[2]);
}

}  // namespace

// Reads the file on the first request for a name. The cache keeps ownership: the pointer holds
// until shape_purge and is not the caller's to free.
shape* shape_load(const char* name) {
  if (!name || !name[0]) return nullptr;
  auto known = shape_names.find(name);
  if (known != shape_names.end()) return known->second;
  shape* sh = shape_read(name);
  if (!sh) return nullptr;  // not cached: a later request tries again
  array_append(&shape_cache, &sh);
  shape_names.emplace(name, sh);
  return sh;
}

shape* shape_new_instance(const char* name) {
  shape* src = shape_load(name);
  if (!src) return nullptr;
  size_t size = shape_block_size(src->count, src->name);
  shape* copy = (shape*)mem_alloc(size);
  memcpy(copy, src, size);
  // After memcpy both pointers still lead into the cached block. Left so, placing the instance
  // would overwrite the source's centres.
  copy->spheres = (shape_sphere*)(copy + 1);
  copy->name = (const char*)(copy->spheres + copy->count);
  copy->source = src;
  copy->users = 1;
  copy->shared = nullptr;
  return copy;
}

shape* shape_share_instance(const char* name) {
  shape* src = shape_load(name);
  if (!src) return nullptr;
  // The first request makes the instance with users at 1 and each later one adds 1, until the last
  // holder lets go and shared is null again.
  if (src->shared) {
    src->shared->users++;
    return src->shared;
  }
  src->shared = shape_new_instance(name);
  return src->shared;
}

void shape_purge() {
  shape** cached = (shape**)shape_cache.data;
  for (int i = 0; i < shape_cache.count; i++) free(cached[i]);
  array_free(&shape_cache);
  shape_cache.element_size = (int32_t)sizeof(shape*);
  shape_names.clear();
}

void shape_free_instance(shape* instance) {
  // Cached shapes live for the whole run.
  if (!instance || !instance->source) return;
  if (--instance->users > 0) return;
  // Cleared before the free, or the next shape_share_instance would hand out the freed block. A
  // private instance does not match and leaves the pointer alone.
  if (instance->source->shared == instance) instance->source->shared = nullptr;
  free(instance);
}

const char* shape_name(const shape* instance) { return instance ? instance->name : nullptr; }
float shape_radius(const shape* instance) { return instance ? instance->radius : 0; }
int shape_sphere_count(const shape* instance) { return instance ? instance->count : 0; }

// ODE keeps a rotation as three rows of four numbers, the fourth unused, so row 1, column 2 moves
// from r[6] to rotation[5].
void shape_body_pose(dBodyID body, float position[3], float rotation[9]) {
  const dReal* p = dBodyGetPosition(body);
  const dReal* r = dBodyGetRotation(body);
  for (int i = 0; i < 3; i++) {
    position[i] = (float)p[i];
    for (int j = 0; j < 3; j++) rotation[i * 3 + j] = (float)r[i * 4 + j];
  }
}

// Returns 1 on a touch, even when nothing is pushed. With force 0 the touch becomes an ODE
// contact; otherwise a spring and damper force goes straight onto the bodies. A null body is a
// fixed object. The normal runs from a to b.
int shape_collide_spheres(const shape_sphere* a, dBodyID body_a, const shape_sphere* b, dBodyID body_b, int force,
                          contact_report* report) {
  float d[3];
  sub(d, b->centre, a->centre);
  float sum = a->radius + b->radius;
  float dist2 = length2(d);
  // Written as a negation so that a NaN distance counts as no touch.
  if (!(dist2 < sum * sum)) return 0;
  if (!body_a && !body_b) return 1;
  float dist = std::sqrt(dist2);
  float n[3];
  if (dist > 0)
    scale(n, d, 1.0f / dist);
  else
    set(n, 0, 1, 0);  // coincident centres have no line between them: b goes straight up
  float depth = sum - dist;
  float point[3];
  // The point lies halfway through the overlap. Radii 2 and 3 at distance 4 give depth 1 and a
  // point 2 - 0.5 = 1.5 from a's centre, between b's near side at 1 and a's at 2.
  mad(point, a->centre, n, a->radius - depth / 2);
  // Filled before any push, so the caller has it even where the spring below declines. The
  // velocity is that of body_a alone, not a relative one.
  if (report) {
    copy(report->point, point);
    point_velocity(body_a, point, report->velocity);
    copy(report->normal, n);
    report->depth = depth;
    memset(&report->feedback, 0, sizeof report->feedback);
  }
  float mu = a->friction < b->friction ? a->friction : b->friction;
  float k = a->stiffness < b->stiffness ? a->stiffness : b->stiffness;
  float c = a->damping < b->damping ? a->damping : b->damping;
  if (!force) {
    dContact contact = {};
    // Spheres without stiffness or damping push with no force at all.
    if (!physics_spring(k, c, &contact.surface.soft_erp, &contact.surface.soft_cfm)) return 1;
    contact.surface.mode = dContactApprox1_1 | dContactApprox1_2 | dContactSoftERP | dContactSoftCFM;
    contact.surface.mu = mu;
    for (int i = 0; i < 3; i++) {
      contact.geom.pos[i] = point[i];
      contact.geom.normal[i] = n[i];
    }
    contact.geom.depth = depth;
    // ODE's contact normal points into the first body. It runs from a to b here, so b goes first;
    // swapped, the contact would draw the spheres together.
    physics_make_contact(&contact, body_b, body_a, nullptr);
    return 1;
  }
  float va[3], vb[3];
  point_velocity(body_a, point, va);
  point_velocity(body_b, point, vb);
  // Closing speed times damping plus depth times stiffness: closing at 2 with damping 10, depth
  // 0.1 and stiffness 500 gives 20 + 50 = 70. Spheres that part fast enough give a negative force.
  float f = (dot(va, n) - dot(vb, n)) * c + depth * k;
  if (!(f > -PENALTY_LIMIT)) f = -PENALTY_LIMIT;  // NaN included
  if (f > PENALTY_LIMIT) f = PENALTY_LIMIT;
  double p[3] = {point[0], point[1], point[2]};
  // The two forces are equal and opposite at one point. A disabled body gets none, while the other
  // still gets its own.
  if (body_b && dBodyIsEnabled(body_b)) {
    double fb[3] = {f * n[0], f * n[1], f * n[2]};
    physics_add_force_at_pos(body_b, fb, p);
  }
  if (body_a && dBodyIsEnabled(body_a)) {
    double fa[3] = {-f * n[0], -f * n[1], -f * n[2]};
    physics_add_force_at_pos(body_a, fa, p);
  }
  return 1;
}

// a and b must be different instances: both are placed before the pairs are tested, and a single
// one would hold just b's placement. The loop does not stop at the first touch, because each
// overlapping pair makes its own contact or force.
int shape_collide_shapes(shape* a, dBodyID body_a, const float position_a[3], const float rotation_a[9], shape* b,
                         dBodyID body_b, const float position_b[3], const float rotation_b[9], int force) {
  if (!a || !b) return 0;
  if (!(distance(position_a, position_b) < a->radius + b->radius)) return 0;
  if (!place_spheres(a, position_a, rotation_a) || !place_spheres(b, position_b, rotation_b)) return 0;
  int touched = 0;
  for (int i = 0; i < a->count; i++)
    for (int j = 0; j < b->count; j++)
      if (shape_collide_spheres(&a->spheres[i], body_a, &b->spheres[j], body_b, force, nullptr)) touched = 1;
  return touched;
}

// Treats the tyre as a ring. For each sphere of the shape, the nearest point on the wheel's circle
// of major_radius becomes the centre of a small sphere of tyre_radius, and shape_collide_spheres
// handles that pair.
int shape_collide_wheel(shape* instance, dBodyID body, const float position[3], const float rotation[9],
                        wheel_contact* wheel, int force) {
  if (!instance || !wheel || !wheel->body) return 0;
  const dReal* wp = dBodyGetPosition(wheel->body);
  float centre[3] = {(float)wp[0], (float)wp[1], (float)wp[2]};
  if (!(distance(centre, position) < wheel->tyre_radius + wheel->major_radius + instance->radius)) return 0;
  if (!place_spheres(instance, position, rotation)) return 0;
  float axle[3];
  contact_world_axle(wheel, axle);
  contact_report best = {};
  int touched = 0;
  for (int i = 0; i < instance->count; i++) {
    shape_sphere tyre;
    contact_closest_on_circle(tyre.centre, centre, axle, wheel->major_radius, instance->spheres[i].centre);
    tyre.radius = wheel->tyre_radius;
    tyre.friction = TYRE_FRICTION;
    tyre.stiffness = TYRE_STIFFNESS;
    tyre.damping = TYRE_DAMPING;
    contact_report report = {};
    if (!shape_collide_spheres(&tyre, wheel->body, &instance->spheres[i], body, force, &report)) continue;
    touched = 1;
    // Each touching sphere pushes the wheel, but just the deepest one is kept for the wheel's
    // report.
    if (report.depth > best.depth) best = report;
  }
  // Riding on an object: the wheel reports that contact unless the
  // terrain gave it one this tick.
  if (best.depth > 0 && wheel->report.depth == 0) wheel->report = best;
  return touched;
}

int shape_touches_shape(const shape* a, const float position_a[3], const float rotation_a[9], const shape* b,
                        const float position_b[3], const float rotation_b[9]) {
  if (!a || !b) return 0;
  if (!(distance(position_a, position_b) < a->radius + b->radius)) return 0;
  if (!a->source || !b->source || !finite(position_a) || !finite(position_b)) return 0;
  // Places b's centres in batches on the stack instead of in the instance, which keeps the shapes
  // unwritten. With 150 spheres the batches are 64, 64 and 22.
  float placed[64][3];
  for (int j0 = 0; j0 < b->count; j0 += 64) {
    const int nj = std::min(64, b->count - j0);
    for (int j = 0; j < nj; j++) place_centre(placed[j], b->source->spheres[j0 + j].centre, position_b, rotation_b);
    for (int i = 0; i < a->count; i++) {
      float ca[3];
      place_centre(ca, a->source->spheres[i].centre, position_a, rotation_a);
      for (int j = 0; j < nj; j++)
        if (spheres_overlap(ca, a->spheres[i].radius, placed[j], b->spheres[j0 + j].radius)) return 1;
    }
  }
  return 0;
}

int shape_touches_wheel(const shape* instance, const float position[3], const float rotation[9],
                        const wheel_contact* wheel) {
  if (!instance || !wheel || !wheel->body) return 0;
  const dReal* wp = dBodyGetPosition(wheel->body);
  float centre[3] = {(float)wp[0], (float)wp[1], (float)wp[2]};
  if (!(distance(centre, position) < wheel->tyre_radius + wheel->major_radius + instance->radius)) return 0;
  if (!instance->source || !finite(position)) return 0;
  float axle[3];
  contact_world_axle(wheel, axle);
  for (int i = 0; i < instance->count; i++) {
    float c[3], tyre[3];
    // Placed into a local for the same reason as in shape_touches_shape; the first overlap settles
    // the answer.
    place_centre(c, instance->source->spheres[i].centre, position, rotation);
    contact_closest_on_circle(tyre, centre, axle, wheel->major_radius, c);
    if (spheres_overlap(tyre, wheel->tyre_radius, c, instance->spheres[i].radius)) return 1;
  }
  return 0;
}

int shape_collide_terrain(shape* instance, dBodyID body, const float position[3], const float rotation[9],
                          const terrain* t) {
  if (!instance || !t) return 0;
  if (!place_spheres(instance, position, rotation)) return 0;
  int touched = 0;
  for (int i = 0; i < instance->count; i++) {
    const shape_sphere& s = instance->spheres[i];
    float point[3], normal[3], depth;
    if (!contact_sphere_grid(t, s.centre, s.radius, point, normal, &depth)) continue;
    touched = 1;
    // Without a body there is nothing to push, but the touch still counts in the result.
    if (!body) continue;
    dContact contact = {};
    physics_spring(TERRAIN_STIFFNESS, TERRAIN_DAMPING, &contact.surface.soft_erp, &contact.surface.soft_cfm);
    contact.surface.mode = dContactApprox1_1 | dContactApprox1_2 | dContactSoftERP | dContactSoftCFM;
    contact.surface.mu = s.friction;
    for (int k = 0; k < 3; k++) {
      contact.geom.pos[k] = point[k];
      contact.geom.normal[k] = normal[k];
    }
    contact.geom.depth = depth;
    physics_make_contact(&contact, body, nullptr, nullptr);
  }
  return touched;
}
