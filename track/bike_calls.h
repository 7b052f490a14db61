// What the track asks of the bikes: statues are collision shapes that the
// bikes own and test against (the track holds only its instances), the
// roost clods are drawn as track billboards, the timing gates size the
// robots' riding lines to the course, within the field the physics can
// hold, and a large relight shares the physics' worker threads. The bikes
// (bike/bike.h, dynamics.h, shapes.h, roost.h, riding_line.h,
// physics_guard.h, world_step.h) own all of these; this floor only calls
// them.
#pragma once

#include <ode/ode.h>

struct bike;
struct shape;

// Shape files: one instance of each shared by the statues using it (the
// statues are collided on the game thread only), named and sized for the
// digest and the object grid.
shape* shape_share_instance(const char* name);
void shape_free_instance(shape* instance);
const char* shape_name(const shape* instance);
float shape_radius(const shape* instance);

// Collisions of one bike with the ground and with a statue's shape.
int bike_collide_track(bike* b);
int bike_collide_object(bike* b, shape* s, dBodyID body, const float position[3], const float rotation[9]);
int bike_object_bound_reached(const bike* b);
dBodyID bike_frame_body(const bike* b);
float bike_reach(const bike* b);

// 1 when v is finite and within the field the physics can hold (the
// physics guard's one definition of it): a start slot beyond it could
// never take the bikes lined up on it.
int physics_in_field(double v);

// The billboard that draws roost clod number `clod`.
void roost_set_clod_billboard(int clod, int billboard);

// fn(i, user) for i in 0 .. n-1 spread over the physics' worker threads
// (bike/world_step.h), back when all are done; for the game thread only.
void bike_world_run(int n, void (*fn)(int i, void* user), void* user, int items_per_thread);

// The robots' riding lines, one per segment of the course.
void robot_lines_allocate(int segments);
void robot_lines_free();
