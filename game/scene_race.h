// The race scene: projection, the ordered drawing of one camera's view,
// the sky box, fog and sun, the loading screen, and the camera's rotation
// and velocity (the cameras themselves are in game/cameras.h). The eye, the view's
// extent and the render statistics others read are in core/shared_state.h.
#pragma once
#include <cstdint>

#include "core/shared_state.h"

struct bike;

// Fixed values of the scene.
constexpr float SCENE_NEAR = 0.25f;
constexpr float SCENE_FAR = 5000.0f;
constexpr float SKY_BOX_HALF_SIZE = 2886.0f;
constexpr float SCENE_ALPHA_REFERENCE = 0.75f;

// The listener of the last drawn race scene, with camera_position its eye.
extern float camera_rotation[9];  // row-major; columns right, up, back
extern float camera_velocity[3];

// The title and loading screen's picture.
extern uint32_t splash_texture;

// The parts of scene_set_projection, scene_draw_race and
// scene_draw_loading_screen (game/scene.h) that this module does.
void scene_apply_projection(float width, float height);
void scene_draw_race_view(const float eye[3], const float rotation[9], int viewed_slot);
void scene_draw_loading(const char* message);

// A rotation looking from eye at target with world y up.
void scene_look_at(const float eye[3], const float target[3], float rotation[9]);
// The GL modelview of a view rotation (its transpose), column-major.
void scene_view_matrix(const float rotation[9], float out[16]);

// A bike's fade for the two rider passes.
struct scene_fade_inputs {
  int online;              // a socket is open
  int local_slot;          // lowest local slot with a bike, or 160
  int own_slot;            // online: this machine's slot, or 160
  const int* last_update;  // online: tick of each slot's last applied state, none when unknown
  int current_tick;
};
float scene_rider_fade(const scene_fade_inputs* in, int slot);
// The view mode bike_draw gets for a slot.
int scene_rider_view_mode(int slot, int viewed_slot);

// Flagger inputs from the race: classification rows in race order.
struct scene_flagger_inputs {
  int current_tick;
  int reference_ticks;
  const int* row_slots;         // classification order
  const int* row_gates_passed;  // gates passed per row
  int row_count;                // 0: no ranks yet, the lap flagger stays as it is
  int final_lap, half_way_lap;
  const bike* const* bikes;     // per slot, for bike_show_next_gate
};
void scene_update_flaggers(const scene_flagger_inputs* in);
// The flaggers from the race: its classification, laps and clock.
void scene_update_race_flaggers();
// The start flagger's texture index (0..4) at a race time.
int scene_start_flagger_texture(float t, float reference, float duration);
// The lap flagger's texture index for the leader's gates passed.
int scene_lap_flagger_texture(int gates_passed, int first_lap_entries, int normal_lap_entries, int final_lap,
                              int half_way_lap);
