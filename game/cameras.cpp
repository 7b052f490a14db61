// The cameras: on the bike, orbiting the viewed bike, and free flying.
// Each hands the race scene an eye and a view rotation whose columns are
// the camera's right, up and back axes.
#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/options.h"
#include "game/scene_race.h"
#include "game/settings.h"
#include "track/terrain.h"

// Eye points of the on-bike camera in the rider body's frame, low and high.
static const float seat_low[3] = {0.0f, 0.5f, -0.4f};
static const float seat_high[3] = {0.0f, 1.058383f, -1.1933695f};

static void body_rotation(dBodyID body, float rotation[9]) {
  const dReal* r = dBodyGetRotation(body);
  for (int row = 0; row < 3; row++)
    for (int col = 0; col < 3; col++) rotation[row * 3 + col] = (float)r[row * 4 + col];
}

void scene_draw_rider_view(void* rider_body, int viewed_slot) {
  dBodyID body = (dBodyID)rider_body;
  if (!body) return;
  const float h = (float)graphics_settings.first_person_height.value;
  dVector3 p;
  dBodyGetRelPointPos(body, seat_low[0] + h * (seat_high[0] - seat_low[0]),
                      seat_low[1] + h * (seat_high[1] - seat_low[1]),
                      seat_low[2] + h * (seat_high[2] - seat_low[2]), p);
  const float eye[3] = {(float)p[0], (float)p[1], (float)p[2]};
  float r[9];
  body_rotation(body, r);
  if (print_orientation)
    printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", current_tick * TICK_SECONDS, eye[0],
           eye[1], eye[2], r[0], r[3], r[6], r[2], r[5], r[8]);
  // Tilt the view down about the right axis.
  const float theta = (float)graphics_settings.first_person_angle.value * (float)M_PI / 180.0f;
  const float c = std::cos(theta), s = std::sin(theta);
  for (int row = 0; row < 3; row++) {
    const float up = r[row * 3 + 1], back = r[row * 3 + 2];
    r[row * 3 + 1] = c * up - s * back;
    r[row * 3 + 2] = s * up + c * back;
  }
  const dReal* v = dBodyGetLinearVel(body);
  camera_velocity[0] = (float)v[0], camera_velocity[1] = (float)v[1], camera_velocity[2] = (float)v[2];
  scene_draw_race_view(eye, r, viewed_slot);
}

void scene_draw_orbit_view(int viewed_slot) {
  if (viewed_slot < 0 || viewed_slot >= RIDER_SLOTS || !rider_bikes[viewed_slot]) return;
  dBodyID frame = bike_frame_body(rider_bikes[viewed_slot]);
  dVector3 p;
  dBodyGetRelPointPos(frame, chase_center[0], chase_center[1], chase_center[2], p);
  const float target[3] = {(float)p[0], (float)p[1], (float)p[2]};
  const dReal* vel = dBodyGetLinearVel(frame);
  float e[2], distance, height;
  if (rider_controls[viewed_slot] == RIDER_LOCAL) {
    const dReal* r = dBodyGetRotation(frame);
    const float h[2] = {(float)-r[2], (float)-r[10]};
    const float v[2] = {(float)vel[0], (float)vel[2]};
    const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    float d[2] = {h[0], h[1]};
    if (!graphics_settings.rigid_camera.current) {
      if (speed < 30.0f) {
        float f = (speed - 10.0f) * 0.05f;
        f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        d[0] = h[0] + f * (v[0] - h[0]);
        d[1] = h[1] + f * (v[1] - h[1]);
      } else {
        d[0] = v[0], d[1] = v[1];
      }
    }
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1]);
    // A frame standing on end has no horizontal forward: look from behind +z.
    e[0] = len > 1e-6f ? -d[0] / len : 0.0f;
    e[1] = len > 1e-6f ? -d[1] / len : 1.0f;
    distance = 10.0f;
    height = 5.0f;
  } else {
    e[0] = std::sin(orbit_yaw), e[1] = std::cos(orbit_yaw);
    distance = orbit_distance;
    height = orbit_height;
  }
  float eye[3] = {target[0] + e[0] * distance, 0.0f, target[2] + e[1] * distance};
  eye[1] = target[1] + height;
  if (current_terrain && current_terrain->heights) {
    const float ground = game_ground_height(current_terrain, eye[0], eye[2], 10.0f) + 5.0f;
    if (ground > eye[1]) eye[1] = ground;
  }
  float rotation[9];
  scene_look_at(eye, target, rotation);
  camera_velocity[0] = camera_velocity[1] = camera_velocity[2] = 0.0f;
  scene_draw_race_view(eye, rotation, NO_SLOT);
  camera_velocity[0] = (float)vel[0], camera_velocity[1] = (float)vel[1], camera_velocity[2] = (float)vel[2];
}

void scene_draw_free_view(const float position[3], float yaw, float pitch) {
  float rotation[9];
  game_free_camera_rotation(yaw, pitch, rotation);
  camera_velocity[0] = camera_velocity[1] = camera_velocity[2] = 0.0f;
  scene_draw_race_view(position, rotation, NO_SLOT);
}
