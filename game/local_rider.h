// The local rider's controls: what this machine's rider asks of the bike
// each tick, from the tick's control channels.
#pragma once

struct frame_loop_state;

// What the local rider's controls ask of the bike this tick.
struct rider_inputs {
  float steer, front_brake, rear_brake, throttle, dab, back_up, lean, clutch;
  int shift;  // +1 up, -1 down, 0 none
};
// From the tick's channels and the bike's clutch engagement; keeps the
// sticky dab state.
void game_local_rider_inputs(frame_loop_state* s, float clutch, rider_inputs* out);
// The clutch engagement after one tick from the clutch channel.
float game_clutch_step(float clutch, float channel);
// One tick of the viewed local rider: backing up aborts a time-trial
// attempt when the setting says so, then the bike's setters in their order.
void game_local_rider_tick(frame_loop_state* s);
