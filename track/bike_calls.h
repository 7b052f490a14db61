// What the track asks of the bikes: statues are collision shapes that the
// bikes own and test against (the track holds only its instances), the
// roost clods are drawn as track billboards, and the timing gates size the
// robots' riding lines to the course. The bikes (bike/bike.h, dynamics.h,
// shapes.h, roost.h, riding_line.h) own all of these; this floor only calls
// them.
#pragma once

#include <ode/ode.h>

struct bike;
struct shape;

// Shape files: one instance per statue, named and sized for the digest
// and the object grid.
shape* shape_new_instance(const char* name);
void shape_free_instance(shape* instance);
const char* shape_name(const shape* instance);
float shape_radius(const shape* instance);

// Collisions of one bike with the ground and with a statue's shape.
int bike_collide_track(bike* b);
int bike_collide_object(bike* b, shape* s, dBodyID body, const float position[3], const float rotation[9]);
dBodyID bike_frame_body(const bike* b);
float bike_reach(const bike* b);

// The billboard that draws roost clod number `clod`.
void roost_set_clod_billboard(int clod, int billboard);

// The robots' riding lines, one per segment of the course.
void robot_lines_allocate(int segments);
void robot_lines_free();
