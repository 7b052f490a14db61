// The world step and the bikes' collisions before it, spread over worker
// threads of our own; see world_step.cpp for the rule that keeps the race
// the same for any number of threads.
#pragma once

struct bike;

enum { BIKE_WORLD_MAX_THREADS = 16 };

// Threads working on a tick: GRAVELRUN_THREADS when it holds 1 ..
// BIKE_WORLD_MAX_THREADS, else the machine's cores (at most that many).
int bike_world_threads();
// Sets the count for tests and benchmarks; 0 goes back to the default.
void bike_world_set_threads(int count);
// track_collide_bike_with_objects for every bike of the list, in order.
void bike_world_collide_track(bike* const* list, int n);
// One world step of TICK_SECONDS, then the tick's joints are dropped.
void bike_world_step();
