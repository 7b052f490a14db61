// The race scene: projection, cameras, rider fading, flaggers, and the
// starter track drawn by Mesa with and without the optional extensions.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "bike/snapshot.h"
#include "core/gfx.h"
#include "core/image.h"
#include "core/udp.h"
#include "core/vfs.h"
#include "game/cameras.h"
#include "game/frame_loop.h"
#include "game/game.h"
#include "game/net_state.h"
#include "game/options.h"
#include "game/race.h"
#include "game/scene_race.h"
#include "game/settings.h"
#include "tests/bike/bike_test_support.h"
#include "tests/core/gl_test_context.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

std::string tmp(const std::string& name) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return std::string(t ? t : "/tmp") + "/" + name;
}

int projection_checks() {
  if (!gl_test::open_context(64, 64)) return 77;
  const float a = 110.0f * (float)M_PI / 360.0f;
  struct {
    float w, h, hw, hh;
  } cases[] = {
      {800, 600, std::tan(a), std::tan(a) * 0.75f},                      // 4:3: the width rule
      {640, 640, std::tan(a), std::tan(a)},                              // narrower: the width rule
      {1280, 720, 1280.0f / 720 * std::tan(a) * 0.75f, std::tan(a) * 0.75f},  // wider, not lower
  };
  for (auto& c : cases) {
    scene_apply_projection(c.w, c.h);
    if (std::fabs(view_half_extent[0] - c.hw) > 1e-4f || std::fabs(view_half_extent[1] - c.hh) > 1e-4f) return 2;
    // The frustum's near-plane extents are a quarter of those at distance 1.
    float p[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    if (std::fabs(p[0] - 2 * SCENE_NEAR / (c.hw / 2)) > 1e-3f || std::fabs(p[5] - 2 * SCENE_NEAR / (c.hh / 2)) > 1e-3f)
      return 3;
    GLint mode;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    if (mode != GL_MODELVIEW) return 4;
  }
  // A minimised window: finite extents, no GL error.
  scene_apply_projection(640, 0);
  if (!std::isfinite(view_half_extent[0]) || !std::isfinite(view_half_extent[1])) return 5;
  return glGetError() == GL_NO_ERROR ? 0 : 6;
}

}  // namespace

TEST(SceneProjection, FourThreeRuleAndZeroHeight) { GL_TEST_IN_CHILD(projection_checks); }

TEST(SceneCameras, LookAtGivesRightUpBackColumns) {
  const float eye[3] = {10, 5, 20}, target[3] = {4, 2, 12};
  float r[9];
  scene_look_at(eye, target, r);
  float back[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
  const float len = std::sqrt(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
  for (int k = 0; k < 3; k++) EXPECT_NEAR(r[k * 3 + 2], back[k] / len, 1e-6);
  EXPECT_NEAR(r[3], 0.0f, 1e-6);  // right stays level
  EXPECT_GT(r[4], 0.0f);          // up points up
  // Orthonormal and right-handed.
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++) {
      float dot = 0;
      for (int k = 0; k < 3; k++) dot += r[k * 3 + a] * r[k * 3 + b];
      EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5);
    }
  const float cross_z = r[0 * 3 + 0] * r[1 * 3 + 1] - r[1 * 3 + 0] * r[0 * 3 + 1];
  EXPECT_NEAR(cross_z, r[2 * 3 + 2], 1e-5);
  // The modelview takes the eye's forward to minus z.
  float m[16];
  scene_view_matrix(r, m);
  const float f[3] = {-back[0] / len, -back[1] / len, -back[2] / len};
  const float z_eye = m[2] * f[0] + m[6] * f[1] + m[10] * f[2];
  EXPECT_NEAR(z_eye, -1.0f, 1e-5);
}

TEST(SceneFlaggers, StartAndLapTextures) {
  // Race reference 5 s, duration 2 s.
  struct {
    float t;
    int texture;
  } start[] = {{0.0f, 0}, {5.09f, 0}, {5.1f, 1}, {5.39f, 1}, {5.4f, 2}, {5.99f, 2},
               {6.0f, 3}, {7.99f, 3}, {8.0f, 4}, {100.0f, 4}};
  for (auto& c : start) EXPECT_EQ(scene_start_flagger_texture(c.t, 5.0f, 2.0f), c.texture) << c.t;
  // 2 first-lap entries, 3 per lap; 4 laps, half way at lap 2.
  struct {
    int gates, final_lap, half, texture;
  } lap[] = {{0, 4, 2, 0}, {1, 4, 2, 0}, {4, 4, 2, 1}, {7, 4, 2, 2}, {10, 4, 2, 3},
             {1, 2, 1, 2},  // the last lap is also the half-way lap
             {0, 1, 0, 2}};
  for (auto& c : lap) EXPECT_EQ(scene_lap_flagger_texture(c.gates, 2, 3, c.final_lap, c.half), c.texture) << c.gates;
}

TEST(SceneRiders, ViewModes) {
  graphics_settings.hide_rider.current = 1;
  EXPECT_EQ(scene_rider_view_mode(4, 4), 1);
  graphics_settings.hide_rider.current = 0;
  EXPECT_EQ(scene_rider_view_mode(4, 4), 2);
  EXPECT_EQ(scene_rider_view_mode(3, 4), 0);
  EXPECT_EQ(scene_rider_view_mode(3, -1), 0);
}

class SceneFade : public physics_test {};

TEST_F(SceneFade, GhostsFadeOfflineAndSilentRidersHideOnline) {
  bike* local = bike_create("crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
  bike* ghost = bike_create("crf250(2009)", 1, "2", nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(local && ghost);
  rider_bikes[0] = local;
  rider_bikes[1] = ghost;
  rider_controls[0] = RIDER_LOCAL;
  rider_controls[1] = RIDER_REMOTE;
  race_settings.ghost_fade_distance.value = 10.0;
  scene_fade_inputs in = {0, 0, NO_SLOT, nullptr, 0};
  const dReal* a = dBodyGetPosition(bike_frame_body(local));
  const dReal* b = dBodyGetPosition(bike_frame_body(ghost));
  const float x0 = (float)(a[0] - b[0]);
  struct {
    float distance, fade;
  } cases[] = {{2.0f, 0.0f}, {5.0f, 0.0f}, {7.5f, 0.5f}, {10.0f, 1.0f}, {40.0f, 1.0f}};
  float moved = 0;
  for (auto& c : cases) {
    bike_translate(ghost, x0 + c.distance - moved, 0, 0);
    moved = x0 + c.distance;
    EXPECT_NEAR(scene_rider_fade(&in, 1), c.fade, 1e-3) << c.distance;
  }
  EXPECT_EQ(scene_rider_fade(&in, 0), 1.0f);
  // Without a local rider every bike is opaque.
  in.local_slot = NO_SLOT;
  bike_translate(ghost, -moved, 0, 0);
  EXPECT_EQ(scene_rider_fade(&in, 1), 1.0f);
  // Online: a remote rider silent for a second is drawn with alpha 0.
  int last[RIDER_SLOTS] = {0};
  in = {1, 0, 0, last, 200};
  last[1] = 200 - 128;
  EXPECT_EQ(scene_rider_fade(&in, 1), 0.0f);
  last[1] = 200 - 127;
  EXPECT_EQ(scene_rider_fade(&in, 1), 1.0f);
  in.own_slot = 1;
  last[1] = 0;
  EXPECT_EQ(scene_rider_fade(&in, 1), 1.0f);
  rider_bikes[0] = rider_bikes[1] = nullptr;
  bike_destroy(local);
  bike_destroy(ghost);
}

namespace {

int orientation_line() {
  if (!gl_test::open_context(64, 48)) return 77;
  window_width = 64;
  window_height = 48;
  physics_open_library();
  dWorldID world = dWorldCreate();
  dBodyID body = dBodyCreate(world);
  dBodySetPosition(body, 10, 20, 30);
  dMatrix3 r;
  dRFromAxisAndAngle(r, 0, 1, 0, M_PI / 2);  // right becomes -z, back +x
  dBodySetRotation(body, r);
  dBodySetLinearVel(body, 1, 2, 3);
  print_orientation = 1;
  graphics_settings.first_person_height.value = 0.0;
  graphics_settings.first_person_angle.value = 30.0;
  current_tick = 256;
  if (!freopen(tmp("stdout.txt").c_str(), "w", stdout)) return 2;
  scene_draw_rider_view(body, 0);
  fflush(stdout);
  FILE* f = fopen(tmp("stdout.txt").c_str(), "r");
  char line[512] = "";
  if (!f || !fgets(line, sizeof line, f)) return 3;
  fclose(f);
  // Eye = body point (0, 0.5, -0.4): (10 - 0.4, 20.5, 30); column 0 and 2 untilted.
  const char* want = "t=2.000000 p0=9.600000 p1=20.500000 p2=30.000000 x0=0.000000 x1=0.000000 x2=-1.000000 "
                     "z0=1.000000 z1=0.000000 z2=0.000000\n";
  if (strcmp(line, want) != 0) {
    fprintf(stderr, "%s", line);
    return 4;
  }
  if (camera_velocity[0] != 1 || camera_velocity[2] != 3) return 5;
  if (std::fabs(camera_position[0] - 9.6f) > 1e-4f) return 6;
  // The view tilted down by 30 degrees: back gains an up component.
  if (std::fabs(camera_rotation[5] - std::sin((float)M_PI / 6)) > 1e-5f) return 7;
  dWorldDestroy(world);
  return 0;
}

// The orbit camera behind a local rider's bike, and around any other.
int orbit_camera() {
  if (!gl_test::open_context(64, 48)) return 77;
  window_width = 64;
  window_height = 48;
  physics_open_library();
  physics_world = dWorldCreate();
  contact_group = dJointGroupCreate(0);
  bike* b = bike_create("crf250(2009)", 2, "7", nullptr, nullptr, nullptr, nullptr);
  if (!b) return 2;
  rider_bikes[2] = b;
  rider_controls[2] = RIDER_LOCAL;
  dBodySetLinearVel(bike_frame_body(b), 3, 0, -4);  // slow: the heading rules
  dVector3 target;
  dBodyGetRelPointPos(bike_frame_body(b), chase_center[0], chase_center[1], chase_center[2], target);
  scene_draw_orbit_view(2);
  // Forward is -z on the body: the eye sits 10 ft behind (+z) and 5 ft up.
  if (std::fabs(camera_position[0] - target[0]) > 1e-3 || std::fabs(camera_position[2] - (target[2] + 10)) > 1e-3 ||
      std::fabs(camera_position[1] - (target[1] + 5)) > 1e-3)
    return 3;
  // Looking at the target; the listener moves with the bike afterwards.
  const float back[3] = {camera_position[0] - (float)target[0], camera_position[1] - (float)target[1],
                         camera_position[2] - (float)target[2]};
  const float len = std::sqrt(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
  for (int k = 0; k < 3; k++)
    if (std::fabs(camera_rotation[k * 3 + 2] - back[k] / len) > 1e-4f) return 4;
  if (camera_velocity[0] != 3 || camera_velocity[2] != -4) return 5;
  // Fast: the eye follows the velocity instead.
  dBodySetLinearVel(bike_frame_body(b), 40, 0, 0);
  scene_draw_orbit_view(2);
  if (std::fabs(camera_position[0] - (target[0] - 10)) > 1e-3 || std::fabs(camera_position[2] - target[2]) > 1e-3)
    return 6;
  // Another rider's bike: the manual orbit.
  rider_controls[2] = RIDER_ROBOT;
  orbit_yaw = (float)M_PI / 2;
  orbit_distance = 20;
  orbit_height = 2;
  scene_draw_orbit_view(2);
  if (std::fabs(camera_position[0] - (target[0] + 20)) > 1e-3 || std::fabs(camera_position[1] - (target[1] + 2)) > 1e-3)
    return 7;
  // No bike in the slot: nothing drawn, nothing moved.
  scene_draw_orbit_view(5);
  rider_bikes[2] = nullptr;
  bike_destroy(b);
  return glGetError() == GL_NO_ERROR ? 0 : 8;
}

// Each sky face in its direction: north -z, east +x, south +z, west -x, up.
int sky_faces() {
  if (!gl_test::open_context(32, 32)) return 77;
  window_width = window_height = 32;
  glEnable(GL_CULL_FACE);
  const unsigned char colours[SKY_FACES][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};
  for (int f = 0; f < SKY_FACES; f++) {
    unsigned char px[4 * 4 * 3];
    for (int k = 0; k < 16; k++) memcpy(px + k * 3, colours[f], 3);
    sky_textures[f] = tex_upload_levels(px, 4, 4, 3, 0, 0);
  }
  const float directions[SKY_FACES][3] = {{0, 0, -1}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 1, 0}};
  const float eye[3] = {0, 0, 0};
  for (int f = 0; f < SKY_FACES; f++) {
    float rotation[9];
    scene_look_at(eye, directions[f], rotation);
    scene_draw_race_view(eye, rotation, -1);
    unsigned char c[3];
    gl_test::read_pixel(16, 16, c);
    if (memcmp(c, colours[f], 3) != 0) {
      fprintf(stderr, "face %d: %d %d %d\n", f, c[0], c[1], c[2]);
      return 2 + f;
    }
  }
  return glGetError() == GL_NO_ERROR ? 0 : 10;
}

// The starter track through the whole scene, from a fixed camera above it.
int starter_track_picture(const char* picture) {
  const char* game_dir = getenv("GRAVELRUN_GAME_DIR_FOR_TEST");
  setenv("KV_HOME", game_dir ? game_dir : GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data() || !vfs_build_index()) return 2;
  game_find_tracks();
  const int W = 320, H = 240;
  if (!gl_test::open_context(W, H)) return 77;
  gfx_probe();
  if (shaders_usable) gfx_build_programs();
  glClearColor(1, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_CULL_FACE);
  current_track = "rabbithill";
  if (!track_load()) return 3;
  window_width = W;
  window_height = H;
  terrain* t = current_terrain;
  const float c = t->world_size / 2;
  const float eye[3] = {c, terrain_height(t, c, c) + 60.0f, c + 150.0f};
  const float target[3] = {c, terrain_height(t, c, c), c - 100.0f};
  float rotation[9];
  scene_look_at(eye, target, rotation);
  for (int frame = 0; frame < 2; frame++) scene_draw_race_view(eye, rotation, -1);
  if (glGetError() != GL_NO_ERROR) return 4;
  std::vector<unsigned char> rgb((size_t)W * H * 3);
  glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  img_write_png_rgb(tmp(picture).c_str(), rgb.data(), W, H);
  // Sky at the top: bright, blue above red; ground at the bottom: lit,
  // not black, not the clear colour; no pixel of the clear colour at all.
  auto mean = [&](int y0, int y1, int c) {
    double sum = 0;
    for (int y = y0; y < y1; y++)
      for (int x = 0; x < W; x++) sum += rgb[((size_t)y * W + x) * 3 + c];
    return sum / ((y1 - y0) * W);
  };
  const double sky_r = mean(H - 20, H, 0), sky_b = mean(H - 20, H, 2);
  const double ground = (mean(0, 40, 0) + mean(0, 40, 1) + mean(0, 40, 2)) / 3;
  if (!(sky_b > 100 && sky_b > sky_r)) {
    fprintf(stderr, "sky %g %g\n", sky_r, sky_b);
    return 5;
  }
  if (!(ground > 30)) {
    fprintf(stderr, "ground %g\n", ground);
    return 6;
  }
  for (size_t k = 0; k < rgb.size(); k += 3)
    if (rgb[k] == 255 && rgb[k + 1] == 0 && rgb[k + 2] == 255) return 7;
  if (t->polygons_drawn <= 0 || texture_changes < 5) return 8;
  // The camera globals are the last scene's.
  if (camera_position[2] != eye[2] || camera_rotation[8] != rotation[8]) return 9;
  return 0;
}

int starter_track_with_shaders() { return starter_track_picture("scene.png"); }

int starter_track_fallbacks() {
  setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_fragment_shader -GL_EXT_framebuffer_object -GL_ARB_shader_objects", 1);
  no_vertex_arrays = 1;
  int r = starter_track_picture("fallback.png");
  if (r == 0 && shaders_usable) return 20;
  return r;
}

// Online, a remote rider heard from within the last second stands in the
// race view; one silent for a second is not drawn at all.
int online_rider_drawn() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data() || !vfs_build_index()) return 2;
  const int W = 96, H = 72;
  if (!gl_test::open_context(W, H)) return 77;
  gfx_probe();
  if (shaders_usable) gfx_build_programs();
  glEnable(GL_CULL_FACE);
  window_width = W;
  window_height = H;
  physics_open_library();
  physics_world = dWorldCreate();
  contact_group = dJointGroupCreate(0);
  bike* b = bike_create("crf250(2009)", 7, "7", nullptr, nullptr, nullptr, nullptr);
  if (!b) return 3;
  net_socket = udp_open();
  if (net_socket < 0) return 4;
  own_slot = 2;
  current_tick = 1000;
  const dReal* p = dBodyGetPosition(bike_frame_body(b));
  const float target[3] = {(float)p[0], (float)p[1], (float)p[2]};
  const float eye[3] = {target[0] + 5.0f, target[1] + 1.0f, target[2]};
  float rotation[9];
  scene_look_at(eye, target, rotation);
  auto picture = [&](bike* in_slot) {
    rider_bikes[7] = in_slot;
    rider_controls[7] = RIDER_REMOTE;
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    scene_draw_race_view(eye, rotation, -1);
    std::vector<unsigned char> rgb((size_t)W * H * 3);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
  };
  const std::vector<unsigned char> empty = picture(nullptr);
  last_update_tick[7] = current_tick - 128;
  const std::vector<unsigned char> silent = picture(b);
  last_update_tick[7] = current_tick - 4;
  const std::vector<unsigned char> heard = picture(b);
  if (glGetError() != GL_NO_ERROR) return 5;
  if (silent != empty) return 6;
  int changed = 0;
  for (size_t k = 0; k < heard.size(); k += 3) changed += memcmp(&heard[k], &empty[k], 3) != 0;
  if (changed < W * H / 20) {
    fprintf(stderr, "%d pixels show the bike\n", changed);
    return 7;
  }
  return 0;
}


// Riders that look the same in the same place, as a replay of one rider
// many times gives them, are drawn once: the picture is the one rider's,
// and so is the work. The same riders spread apart are each drawn.
int copies_drawn_once() {
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  if (!vfs_find_game_data() || !vfs_build_index()) return 2;
  const int W = 96, H = 72;
  if (!gl_test::open_context(W, H)) return 77;
  gfx_probe();
  if (shaders_usable) gfx_build_programs();
  glEnable(GL_CULL_FACE);
  window_width = W;
  window_height = H;
  physics_open_library();
  physics_world = dWorldCreate();
  contact_group = dJointGroupCreate(0);
  net_socket = -1;
  enum { COPIES = 8 };
  bike* copies[COPIES];
  uint8_t record[BIKE_SNAPSHOT_BYTES];
  for (int i = 0; i < COPIES; i++) {
    copies[i] = bike_create("crf250(2009)", 7, "7", nullptr, nullptr, nullptr, nullptr);
    if (!copies[i]) return 3;
    if (i == 0) bike_pack_snapshot(copies[0], record);
    bike_unpack_snapshot(copies[i], record, BIKE_SNAPSHOT_VERSION, 1);
  }
  const dReal* p = dBodyGetPosition(bike_frame_body(copies[0]));
  const float target[3] = {(float)p[0], (float)p[1], (float)p[2]};
  const float eye[3] = {target[0] + 8.0f, target[1] + 1.0f, target[2]};
  float rotation[9];
  scene_look_at(eye, target, rotation);
  int triangles = 0;
  auto picture = [&](int riders) {
    for (int i = 0; i < COPIES; i++) {
      rider_bikes[10 + i] = i < riders ? copies[i] : nullptr;
      rider_controls[10 + i] = RIDER_REMOTE;
    }
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    tris_drawn = 0;
    scene_draw_race_view(eye, rotation, -1);
    triangles = tris_drawn;
    std::vector<unsigned char> rgb((size_t)W * H * 3);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    return rgb;
  };
  const std::vector<unsigned char> one = picture(1);
  const int one_triangles = triangles;
  const std::vector<unsigned char> all = picture(COPIES);
  if (one_triangles <= 0 || triangles != one_triangles) {
    fprintf(stderr, "%d copies drew %d triangles, one %d\n", COPIES, triangles, one_triangles);
    return 4;
  }
  if (all != one) return 5;
  // Spread along the view, each copy shows.
  for (int i = 1; i < COPIES; i++) bike_translate(copies[i], 0, 0, 1.5f * (float)i);
  picture(COPIES);
  if (triangles <= one_triangles) return 6;
  if (glGetError() != GL_NO_ERROR) return 7;
  return 0;
}

}  // namespace

TEST(SceneCameras, PrintOrientationLine) { GL_TEST_IN_CHILD(orientation_line); }
TEST(SceneCameras, OrbitBehindTheBike) { GL_TEST_IN_CHILD(orbit_camera); }
TEST(SceneRace, SkyBoxFacesInTheirDirections) { GL_TEST_IN_CHILD(sky_faces); }
TEST(SceneRace, StarterTrackFromAFixedCamera) { GL_TEST_IN_CHILD(starter_track_with_shaders); }
TEST(SceneRace, StarterTrackWithoutShadersOrFramebuffers) { GL_TEST_IN_CHILD(starter_track_fallbacks); }
TEST(SceneRace, OnlineRidersShowWhileHeardFrom) { GL_TEST_IN_CHILD(online_rider_drawn); }

TEST_F(SceneFade, FlaggersFollowTheRaceAndTheRidersNextGates) {
  bike* b = bike_create("crf250(2009)", 5, "5", nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(b);
  b->mishap_state = 1;  // a rider who is shown the next gate
  static int sequence[5] = {0, 1, 2, TRACK_GATE_MARK + 3, 1};
  static checkpoint gates[4];
  gate_sequence = sequence;
  first_lap_count = 2;
  normal_lap_count = 3;
  checkpoints = gates;
  checkpoint_count = 4;
  gates[0].highlighted = 1;
  for (int k = 0; k < 3; k++) track_add_billboard(0, 0, 0, 1, 1, nullptr);
  start_flagger = start_flagger_record{0, {10, 11, 12, 13, 14}, {0, 1, 0}, {10, 3, 20}, 2.0f};
  lap_flagger = lap_flagger_record{1, {20, 21, 22, 23}};
  flagger f = {2, 30, 31, {3, -1, -1, -1}};
  array_append(&flaggers, &f);
  bike* bikes[RIDER_SLOTS] = {};
  bikes[5] = b;
  const int slots[2] = {5, 5}, passed[2] = {4, 3};
  scene_flagger_inputs in = {832, race_reference_ticks, slots, passed, 1, 3, 1, bikes};
  scene_update_flaggers(&in);
  const billboard* bb = (const billboard*)billboards.data;
  // 6.5 s: a quarter of the way from start to end, texture 3.
  EXPECT_FLOAT_EQ(bb[0].x, 2.5f);
  EXPECT_FLOAT_EQ(bb[0].z, 5.0f);
  EXPECT_FLOAT_EQ(bb[0].y, 1.5f);
  EXPECT_EQ(bb[0].texture, 13u);
  // The leader on lap 2 of 3: the last lap's texture.
  EXPECT_EQ(bb[1].texture, 22u);
  // Row 0's next gate is checkpoint 1 (4 passed wraps to entry 4).
  EXPECT_EQ(gates[0].highlighted, 0);
  EXPECT_EQ(gates[1].highlighted, 1);
  EXPECT_EQ(bb[2].texture, 30u);
  // Both rows: entry 3 carries the mark and names checkpoint 3.
  in.row_count = 2;
  scene_update_flaggers(&in);
  EXPECT_EQ(gates[3].highlighted, 1);
  EXPECT_EQ(bb[2].texture, 31u);
  // Before the reference instant the start flagger waits at its start.
  in.current_tick = 100;
  scene_update_flaggers(&in);
  EXPECT_FLOAT_EQ(bb[0].x, 0.0f);
  EXPECT_EQ(bb[0].texture, 10u);
  // No ranks (a race just begun): nothing is highlighted and the gate
  // flagger shows its first texture; the lap flagger keeps its own.
  in.row_count = 0;
  scene_update_flaggers(&in);
  for (int c = 0; c < 4; c++) EXPECT_EQ(gates[c].highlighted, 0) << c;
  EXPECT_EQ(bb[2].texture, 30u);
  EXPECT_EQ(bb[1].texture, 22u);
  gate_sequence = nullptr;
  checkpoints = nullptr;
  checkpoint_count = first_lap_count = normal_lap_count = 0;
  bike_destroy(b);
}
TEST(SceneRace, RidersThatLookTheSameInOnePlaceAreDrawnOnce) { GL_TEST_IN_CHILD(copies_drawn_once); }
