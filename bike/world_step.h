// The world step, the bikes' collisions before it and their physics steps
// after it, spread over worker threads of our own; see world_step.cpp for
// the rule that keeps the race the same for any number of threads.
#pragma once

#include <ode/ode.h>

struct bike;

enum { BIKE_WORLD_MAX_THREADS = 16 };

// Threads working on a tick: GRAVELRUN_THREADS when it holds 1 ..
// BIKE_WORLD_MAX_THREADS, else the machine's cores (at most that many).
int bike_world_threads();
// Sets the count for tests and benchmarks; 0 goes back to the default.
void bike_world_set_threads(int count);
// track_collide_bike_with_objects for every bike of the list, in order.
void bike_world_collide_track(bike* const* list, int n);
// fn(i, user) for i in 0 .. n-1 on this thread and the workers (one
// woken for every items_per_thread items), back when all are done. Items
// run side by side, so they must not change the same data.
void bike_world_run(int n, void (*fn)(int i, void* user), void* user, int items_per_thread);
// A race tick holds the joints the game thread makes from its start to its
// end; the world step makes them (they last across ticks until it does).
void bike_world_begin_tick();
void bike_world_end_tick();
// Puts the bikes of the list that the held joints join (or joined lately)
// into one world, every other bike into a world of its own, then makes
// the held joints. A bike with joints made already stays where it is.
void bike_world_gather(bike* const* list, int n);
// The physics steps of a tick, called in slot order: a bike's step either
// waits for the workers (later) or runs at once on this thread (now, for a
// step that reads the race); both keep the bike's joints in a queue of its
// own. When the last is called, the waiting steps run side by side and
// every queue is held in the order of the calls, as one thread would have
// made the joints.
void bike_world_physics_step_later(bike* b, int simulated);
void bike_world_physics_step_now(bike* b, int simulated);
void bike_world_physics_steps_done();
// The gathering, one step of TICK_SECONDS of every world with bikes (the
// game's world too), then the tick's joints are dropped.
void bike_world_step(bike* const* list, int n);
// For bike_destroy: the bike, which lived in that world, is gone.
void bike_world_forget(const bike* b, dWorldID lived_in);
// The bikes' worlds there are now, the game's own not counted.
int bike_world_count();
// The bikes in the most crowded of them (its step is one thread's work).
int bike_world_largest();
