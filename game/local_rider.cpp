// The local rider's controls: each tick the viewed rider, when it is this
// machine's, turns the tick's control channels into the bike's setters
// (steer, brakes, throttle, dab, back up, lean, clutch, shift). One rule:
// the bike is only ever changed through its setters, which clamp, and in
// the order written here.
#include "game/local_rider.h"

#include "bike/bike.h"
#include "core/shared_state.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/input_routing.h"
#include "game/race.h"
#include "game/settings.h"

float game_clutch_step(float clutch, float channel) {
  float target = 1.0f - channel * 8.0f / 7.0f;
  target = target < 0.0f ? 0.0f : (target > 1.0f ? 1.0f : target);
  if (target > clutch) {
    float raised = clutch + 4.0f * (float)TICK_SECONDS;
    return raised < target ? raised : target;
  }
  return target;
}

void game_local_rider_inputs(frame_loop_state* s, float clutch, rider_inputs* out) {
  const float* ch = s->control_channels;
  out->steer = bike_setup_settings.reverse_steering.current ? -ch[CHANNEL_STEER] : ch[CHANNEL_STEER];
  out->front_brake = ch[CHANNEL_FRONT_BRAKE];
  out->rear_brake = ch[CHANNEL_REAR_BRAKE];
  out->throttle = ch[CHANNEL_THROTTLE];
  float dab = ch[CHANNEL_DAB];
  if (bike_setup_settings.sticky_dab.current) {
    if (s->last_dab < 0.5f && dab >= 0.5f) s->dab_toggle = !s->dab_toggle;
    dab = s->dab_toggle ? 1.0f : 0.0f;
  }
  s->last_dab = ch[CHANNEL_DAB];
  out->dab = dab;
  out->back_up = ch[CHANNEL_BACK_UP];
  out->lean = ch[CHANNEL_LEAN];
  out->clutch = game_clutch_step(clutch, ch[CHANNEL_CLUTCH]);
  out->shift = ch[CHANNEL_SHIFT] > 0.5f ? 1 : (ch[CHANNEL_SHIFT] < -0.5f ? -1 : 0);
}

// The viewed rider's controls, in the order the bike expects them.
// The sticky-dab toggle follows the key even while the slot has no bike.
static void set_bike_controls(frame_loop_state* s) {
  bike* b = nullptr;
  if (viewed_rider >= 0 && viewed_rider < RIDER_SLOTS && rider_controls[viewed_rider] == RIDER_LOCAL)
    b = rider_bikes[viewed_rider];
  rider_inputs in;
  game_local_rider_inputs(s, b ? b->controls.clutch : 1.0f, &in);
  if (!b) return;
  bike_set_steer(b, in.steer);
  bike_set_front_brake(b, in.front_brake);
  bike_set_rear_brake(b, in.rear_brake);
  bike_set_throttle(b, in.throttle);
  bike_set_dab(b, in.dab);
  bike_set_back_up(b, in.back_up);
  bike_set_lean(b, in.lean);
  bike_set_clutch(b, in.clutch);
  bike_shift(b, in.shift);
}

void game_local_rider_tick(frame_loop_state* s) {
  const float* ch = s->control_channels;
  if (time_trial_mode && ch[CHANNEL_BACK_UP] > 0.5f && race_settings.time_trial_abort.current) race_start_single_rider();
  set_bike_controls(s);
}
