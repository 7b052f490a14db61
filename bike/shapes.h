// Collision shapes: sets of spheres read from ".shp" files, cached by
// name, instanced per object, and collided with the terrain, each other
// and the wheels.
#pragma once
#include <ode/ode.h>

#include <cstdint>

#include "core/caps.h"

struct terrain;
struct wheel_contact;
struct contact_report;

enum {
  // More spheres than any object needs; a file of more is read up to them.
  SHAPE_MAX_SPHERES = CAP_SHAPE_SPHERES,
};

struct shape_sphere {
  float centre[3];  // object frame in a cached shape, world after a collision in an instance
  float radius;
  float friction;
  float stiffness;  // used only where two shape spheres meet
  float damping;
};

// One allocation: this header, the spheres, the name.
struct shape {
  const char* name;
  int32_t count;
  shape_sphere* spheres;
  shape* source;  // none for a cached shape; the cached shape of an instance
  float radius;   // bounding radius in the object's frame
  int32_t users;  // an instance: the objects holding it (shared ones more than 1)
  shape* shared;  // a cached shape: its shared instance while one is held
};

shape* shape_load(const char* name);
shape* shape_new_instance(const char* name);
// The one instance of the named shape that every object asking for it
// shares (none when shape_load gives none): a collision places its
// spheres afresh each time, so objects collided one after another on one
// thread may share it, as the statues do. Each call is one more holder;
// shape_free_instance lets one go, and the last frees it.
shape* shape_share_instance(const char* name);
void shape_free_instance(shape* instance);
// Frees every cached shape; no instance made from them may be left.
void shape_purge();
const char* shape_name(const shape* instance);
float shape_radius(const shape* instance);
int shape_sphere_count(const shape* instance);

// Positions are world vectors; rotations 3 x 3 matrices row by row. A
// body's pose in that form.
void shape_body_pose(dBodyID body, float position[3], float rotation[9]);

int shape_collide_terrain(shape* instance, dBodyID body, const float position[3], const float rotation[9],
                          const terrain* t);
int shape_collide_shapes(shape* a, dBodyID body_a, const float position_a[3], const float rotation_a[9], shape* b,
                         dBodyID body_b, const float position_b[3], const float rotation_b[9], int force);
int shape_collide_wheel(shape* instance, dBodyID body, const float position[3], const float rotation[9],
                        wheel_contact* wheel, int force);
int shape_collide_spheres(const shape_sphere* a, dBodyID body_a, const shape_sphere* b, dBodyID body_b, int force,
                          contact_report* report);
// Whether shape_collide_shapes and shape_collide_wheel would find a
// touch, to the last bit of the same sums, without touching anything: no
// contact, force or report, and the instances' spheres left as they are,
// so that many tests may run side by side.
int shape_touches_shape(const shape* a, const float position_a[3], const float rotation_a[9], const shape* b,
                        const float position_b[3], const float rotation_b[9]);
int shape_touches_wheel(const shape* instance, const float position[3], const float rotation[9],
                        const wheel_contact* wheel);
