// Bike controls, setup and option flags: every write clamps silently.
#include <cmath>

#include "bike/bike.h"

namespace {

// NaN goes to the low end, like any other value below the range.
float clamp(float v, float lo, float hi) {
  // The test is negated because every comparison with NaN is false: written as v < lo, it would
  // let NaN through to the next line, which would return it unchanged.
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// Any nonzero timer counts as crashed, a negative one included.
int crashed(const bike* b) { return b->crash_timer != 0; }

// Any nonzero on sets the bit, so callers can pass a masked value such as v & 2 as it is.
void set_flag(bike* b, int bit, int on) {
  if (on)
    b->flags = (uint8_t)(b->flags | bit);
  else
    b->flags = (uint8_t)(b->flags & ~bit);
}

// Linear between r[0] and r[1], with s held to 0..1 so the result cannot leave the model's range:
// {10, 20} at 0.25 gives 12.5, and at 7 gives 20.
float range(const float r[2], float s) { return r[0] + clamp(s, 0, 1) * (r[1] - r[0]); }

// The floor of 3 also keeps the divisor of the drive ratio above zero: 13 teeth with an adjustment
// of -11 count as 3, not 2.
float teeth(float model_teeth, float adjustment) {
  float t = model_teeth + adjustment;
  return t >= 3 ? t : 3;  // NaN included
}

}  // namespace

// The model must be filled in before this call, since the setup is derived from it. Adjustments
// made earlier through the setters for these fields are overwritten; the controls are left alone.
void bike_apply_default_setup(bike* b) {
  const bike_model& m = b->model;
  bike_setup& s = b->setup;
  s.final_drive = teeth(m.rear_teeth, 0) / teeth(m.countershaft_teeth, 0);
  s.fork_compression = m.fork_compression;
  s.fork_rebound = m.fork_rebound;
  s.fork_spring = range(m.fork_spring_rate, 0.5f);
  s.fork_preload = range(m.fork_preload, 0.5f);
  // Oil starts at the low end of its range, as bike_set_fork gives for oil 0, while spring and
  // preload start at the midpoint.
  s.fork_oil = m.fork_oil_level[0];
  s.shock_compression = m.shock_compression;
  s.shock_rebound = m.shock_rebound;
  s.shock_spring = range(m.shock_spring_rate, 0.5f);
  s.shock_preload = range(m.shock_preload, 0.5f);
  s.rider_vertical_spring = s.rider_vertical_damping = 0.5f;
  s.rider_forward_spring = s.rider_forward_damping = 0.5f;
  // From here on the values are constants stored without clamping, so a changed one has to be kept
  // inside the range of its setter below by hand.
  s.roll_damping = 60;
  s.leveling = 20;
  s.roll_limit_factor = 10;
  s.roll_limit_angle = 0.7853982f;
  s.steering_damping = 45;
  s.steering_strength = 75;
  s.max_steering_force = 400;
  s.direct_steering = 1;
  s.slow_damping_speed = 0;
  s.slow_damping_factor = 1;
  s.landing_damping_falloff = 0.25f;
  s.landing_damping_factor = 2;
  s.auto_clutch_rpm = 5000;
  s.front_brake_torque = 250;
  s.rear_brake_torque = 250;
  s.max_dab_speed = 30;
  b->engine_inertia = m.engine_inertia;
  // The whole byte is replaced, so options switched on or off before this call are lost.
  b->flags = BIKE_FLAGS_DEFAULT;
}

// Throttle, dab, back up and lean are forced to 0 during a crash, while clutch, brakes and steer
// still follow the input. The crash is checked only at the write, so this setter does not clear a
// value stored before the crash until it is called again.
void bike_set_throttle(bike* b, float v) { b->controls.throttle = crashed(b) ? 0 : clamp(v, 0, 1); }
void bike_set_clutch(bike* b, float v) { b->controls.clutch = clamp(v, 0, 1); }
void bike_set_front_brake(bike* b, float v) { b->controls.front_brake = clamp(v, 0, 1); }
void bike_set_rear_brake(bike* b, float v) { b->controls.rear_brake = clamp(v, 0, 1); }
void bike_set_steer(bike* b, float v) { b->controls.steer = clamp(v, -1, 1); }
void bike_set_dab(bike* b, float v) { b->controls.dab = crashed(b) ? 0 : clamp(v, 0, 1); }
void bike_set_back_up(bike* b, float v) { b->controls.back_up = crashed(b) ? 0 : clamp(v, 0, 1); }
void bike_set_lean(bike* b, float v) { b->controls.lean = crashed(b) ? 0 : clamp(v, -1, 1); }

void bike_set_leveling(bike* b, float v) { b->setup.leveling = clamp(v, 0, 200); }
void bike_set_roll_damping(bike* b, float v) { b->setup.roll_damping = clamp(v, 0, 200); }
void bike_set_roll_limit_factor(bike* b, float v) { b->setup.roll_limit_factor = clamp(v, 0, 64); }
void bike_set_roll_limit_angle(bike* b, float v) { b->setup.roll_limit_angle = clamp(v, 0, 3.1415927f); }
void bike_set_steering_damping(bike* b, float v) { b->setup.steering_damping = clamp(v, 0, 100); }
void bike_set_steering_strength(bike* b, float v) { b->setup.steering_strength = clamp(v, 0, 200); }
void bike_set_max_steering_force(bike* b, float v) { b->setup.max_steering_force = clamp(v, 0, 1000); }
void bike_set_direct_steering(bike* b, float v) { b->setup.direct_steering = clamp(v, 0, 1); }
void bike_set_slow_damping_speed(bike* b, float v) { b->setup.slow_damping_speed = clamp(v, 0, 100); }
// The low bound is 1, the default, so 0 or NaN ends as 1.
void bike_set_slow_damping_factor(bike* b, float v) { b->setup.slow_damping_factor = clamp(v, 1, 10); }
void bike_set_landing_damping_falloff(bike* b, float v) { b->setup.landing_damping_falloff = clamp(v, 0, 1); }
void bike_set_landing_damping_factor(bike* b, float v) { b->setup.landing_damping_factor = clamp(v, 1, 3); }
void bike_set_auto_clutch_rpm(bike* b, float v) { b->setup.auto_clutch_rpm = clamp(v, 0, 5000); }
void bike_set_front_brake_torque(bike* b, float v) { b->setup.front_brake_torque = clamp(v, 0, 500); }
void bike_set_rear_brake_torque(bike* b, float v) { b->setup.rear_brake_torque = clamp(v, 0, 500); }
void bike_set_max_dab_speed(bike* b, float v) { b->setup.max_dab_speed = clamp(v, 7, 30); }

// Two options share one argument: 1 sets only the first, 2 only the second, 3 both and 0 clears
// both.
void bike_set_stop_wheelies(bike* b, int v) {
  set_flag(b, BIKE_FLAG_STOP_WHEELIES, v & 1);
  set_flag(b, BIKE_FLAG_STOP_STOPPIES, v & 2);
}
// Only the lowest bit counts here and in the four setters below: 2 switches the option off, 3
// switches it on.
void bike_set_front_antilock(bike* b, int v) { set_flag(b, BIKE_FLAG_FRONT_ANTILOCK, v & 1); }
void bike_set_rear_antilock(bike* b, int v) { set_flag(b, BIKE_FLAG_REAR_ANTILOCK, v & 1); }
void bike_set_auto_shift(bike* b, int v) { set_flag(b, BIKE_FLAG_AUTO_SHIFT, v & 1); }
void bike_set_auto_dab(bike* b, int v) { set_flag(b, BIKE_FLAG_AUTO_DAB, v & 1); }
void bike_set_arcade(bike* b, int v) { set_flag(b, BIKE_FLAG_ARCADE, v & 1); }

// Adjustments are added to the model's tooth counts, not to the current ratio, so repeated calls
// do not accumulate. With 13 and 50 teeth, -1 and +2 give 52 / 12, about 4.33.
void bike_set_sprockets(bike* b, float countershaft_adjustment, float rear_adjustment) {
  b->setup.final_drive =
      teeth(b->model.rear_teeth, rear_adjustment) / teeth(b->model.countershaft_teeth, countershaft_adjustment);
  // An infinite adjustment gives no ratio at all; keep the model's own.
  if (!std::isfinite(b->setup.final_drive))
    b->setup.final_drive = teeth(b->model.rear_teeth, 0) / teeth(b->model.countershaft_teeth, 0);
}

// Compression and rebound are multipliers of the model's values, where 1 keeps them and 3 is cut
// to 2; spring, preload and oil are positions from 0 to 1 within the model's ranges.
void bike_set_fork(bike* b, float compression, float rebound, float spring, float preload, float oil) {
  const bike_model& m = b->model;
  b->setup.fork_compression = clamp(compression, 0, 2) * m.fork_compression;
  b->setup.fork_rebound = clamp(rebound, 0, 2) * m.fork_rebound;
  b->setup.fork_spring = range(m.fork_spring_rate, spring);
  b->setup.fork_preload = range(m.fork_preload, preload);
  b->setup.fork_oil = range(m.fork_oil_level, oil);
}

// Arguments of 1, 1, 0.5 and 0.5 bring back the default shock setup.
void bike_set_shock(bike* b, float compression, float rebound, float spring, float preload) {
  const bike_model& m = b->model;
  b->setup.shock_compression = clamp(compression, 0, 2) * m.shock_compression;
  b->setup.shock_rebound = clamp(rebound, 0, 2) * m.shock_rebound;
  b->setup.shock_spring = range(m.shock_spring_rate, spring);
  b->setup.shock_preload = range(m.shock_preload, preload);
}

// Stored directly as fractions, with no scaling by the model.
void bike_set_rider_springs(bike* b, float vertical, float forward) {
  b->setup.rider_vertical_spring = clamp(vertical, 0, 1);
  b->setup.rider_forward_spring = clamp(forward, 0, 1);
}

void bike_set_rider_damping(bike* b, float vertical, float forward) {
  b->setup.rider_vertical_damping = clamp(vertical, 0, 1);
  b->setup.rider_forward_damping = clamp(forward, 0, 1);
}

void bike_shift(bike* b, int request) {
  // A repeated request is ignored, so holding 1 shifts up once and a 0 must come before the next
  // upshift. Requests during a crash are not recorded.
  if (crashed(b) || request == b->controls.shift_request || request < -1 || request > 1) return;
  // Recorded even if the gear then stays the same, as at the top gear.
  b->controls.shift_request = request;
  int gear = b->controls.gear + request;
  // The limits must be applied before gear is used as an index into gear_ratios.
  gear = gear < 0 ? 0 : (gear > BIKE_GEARS - 1 ? BIKE_GEARS - 1 : gear);
  while (gear > 0 && !(b->model.gear_ratios[gear] > 0)) gear--;
  // The loop above has stepped down past gears without a positive ratio: if gear 5 is the last
  // usable one, an upshift from it tries 6 and returns to 5. Gear 0 is accepted whatever its
  // ratio.
  b->controls.gear = gear;
}

float bike_throttle(const bike* b) { return b->controls.throttle; }
float bike_clutch(const bike* b) { return b->controls.clutch; }
int bike_gear(const bike* b) { return b->controls.gear; }
const char* bike_number(const bike* b) { return b->number; }
const char* bike_rider_texture_name(const bike* b) { return tex_name_of(b->part_textures[BIKE_TEX_RIDING_GEAR][0]); }
const char* bike_helmet_texture_name(const bike* b) { return tex_name_of(b->part_textures[BIKE_TEX_HELMET][0]); }
const char* bike_graphics_texture_name(const bike* b) {
  return tex_name_of(b->part_textures[BIKE_TEX_BIKE_GRAPHICS][0]);
}
const char* bike_wheel_texture_name(const bike* b) {
  return tex_name_of(b->part_textures[BIKE_TEX_WHEEL_GRAPHICS][0]);
}
// In the track collision, mishap_state leaves 0 when a fork part, the swingarm or the rider
// touches the ground; wheel or frame contact alone does not set it there.
int bike_show_next_gate(const bike* b) { return b->mishap_state != 0 && !b->finished ? 1 : 0; }
