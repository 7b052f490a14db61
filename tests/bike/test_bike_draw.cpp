// Bike drawing: the two-bone joints, the feet, the rider's lean, and a
// bike drawn offscreen that shows against the background while its
// physics state stays bit for bit the same.
#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_draw.h"
#include "bike/physics_guard.h"
#include "bike/vec3.h"
#include "game/scene_race.h"
#include "tests/bike/bike_test_support.h"
#include "tests/core/gl_test_context.h"

namespace {

TEST(BikeDraw, LimbJointTable) {
  struct row {
    float end[3];
    float along, off;  // of the joint from the root, along the capped line and toward the pole
  } rows[] = {
      // Out of reach: capped to 0.95 x 2.05 = 1.9475.
      {{3, 0, 0}, 0.8422f, 0.3173f},
      {{1.5f, 0, 0}, (0.81f + 2.25f - 1.3225f) / 3.0f, 0},
      // Closer than |a - b| and on the root: folded straight, still finite.
      {{0.1f, 0, 0}, -0.9f, 0},
      {{0, 0, 0}, 0.9f, 0},
  };
  const float root[3] = {0, 0, 0}, pole[3] = {0.5f, 1, 0};
  for (const row& r : rows) {
    float j[3];
    bike_limb_joint(root, 0.9f, r.end, 1.15f, pole, j);
    ASSERT_TRUE(vec3::finite(j)) << r.end[0];
    if (r.end[0] == 0) {
      // No line to measure along: the limb points at the pole.
      EXPECT_NEAR(0.9f, vec3::length(j), 1e-4);
      continue;
    }
    EXPECT_NEAR(r.along, j[0], 2e-3) << r.end[0];
    if (r.off > 0) {
      EXPECT_NEAR(r.off, j[1], 2e-3) << r.end[0];
    }
    // The upper limb keeps its length.
    EXPECT_NEAR(0.9f, vec3::length(j), 1e-3) << r.end[0];
    EXPECT_NEAR(0, j[2], 1e-6);
  }
}

class BikeDrawPhysics : public physics_test {};

TEST_F(BikeDrawPhysics, FeetOnPegsGroundAndCrashPoints) {
  terrain* t = test_terrain(1.0f, [](float, float) { return 0.5f; });
  terrain* saved = current_terrain;
  current_terrain = t;
  bike* b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
  bike_translate(b, 40, 0, 40);
  float l[3], r[3], wl = -1, wr = -1;
  // On the pegs.
  bike_foot_positions(b, l, &wl, r, &wr);
  const dReal* f = dBodyGetPosition(bike_frame_body(b));
  EXPECT_NEAR(f[0] - 0.6f, l[0], 1e-4);
  EXPECT_NEAR(f[1] - 0.557f, l[1], 1e-4);
  EXPECT_EQ(0, wl);
  EXPECT_EQ(0, wr);
  // Stopped upright with the foot down: both feet 0.125 above the ground,
  // half a hip span outside the hips.
  b->controls.foot_down = 1;
  bike_foot_positions(b, l, &wl, r, &wr);
  const dReal* rp = dBodyGetPosition(bike_rider_body(b));
  EXPECT_NEAR(0.625f, l[1], 1e-4);
  EXPECT_NEAR(0.625f, r[1], 1e-4);
  EXPECT_NEAR(rp[0] - 0.269f - 0.269f, l[0], 1e-4);
  EXPECT_NEAR(rp[0] + 0.269f + 0.269f, r[0], 1e-4);
  EXPECT_NEAR(rp[2] + 0.670607f, l[2], 1e-4);
  EXPECT_EQ(1, wl);
  EXPECT_EQ(1, wr);
  // Long into a crash: at the crash foot points, full weight.
  b->crash_timer = 512;
  vec3::set(b->feet[0].position, 1, 2, 3);
  vec3::set(b->feet[1].position, 4, 5, 6);
  bike_foot_positions(b, l, nullptr, r, &wr);
  EXPECT_NEAR(1, l[0], 1e-4);
  EXPECT_NEAR(3, l[2], 1e-4);
  EXPECT_NEAR(5, r[1], 1e-4);
  EXPECT_EQ(1, wr);
  // Early in a crash the pegs spread, rise and trail as the crash goes on.
  b->controls.foot_down = 0;
  b->crash_timer = 64;
  bike_foot_positions(b, l, &wl, r, &wr);
  const float k = 1.0f / 128;  // the pull toward the crash points at 64 ticks
  const float peg_l[3] = {(float)f[0] - 0.6f, (float)f[1] - 0.557f + 1.75f, (float)f[2] + 0.584f + 2.0f / 3};
  EXPECT_NEAR(peg_l[1] + k * (2 - peg_l[1]), l[1], 1e-3);
  EXPECT_NEAR(peg_l[2] + k * (3 - peg_l[2]), l[2], 1e-3);
  bike_destroy(b);
  current_terrain = saved;
  free_test_terrain(t);
}

TEST_F(BikeDrawPhysics, RiderCloseToTheBarsLeansBackOnACopy) {
  bike* b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
  bike_pose pose;
  bike_read_pose(b, &pose);
  // Move the rider so the mid-shoulder point is 1.0 ft from the mid-grip.
  const bike_model& m = b->model;
  float s[3], g[3], d[3];
  const float* rr = pose.rotation[BIKE_RIDER];
  const float* fr = pose.rotation[BIKE_FORK_UPPER];
  for (int i = 0; i < 3; i++) {
    s[i] = pose.position[BIKE_RIDER][i] + rr[3 * i + 1] * m.shoulders[0][1] + rr[3 * i + 2] * m.shoulders[0][2];
    g[i] = pose.position[BIKE_FORK_UPPER][i] + fr[3 * i + 1] * m.grips[0][1] + fr[3 * i + 2] * m.grips[0][2];
  }
  vec3::sub(d, s, g);
  const float len = vec3::length(d);
  for (int i = 0; i < 3; i++) pose.position[BIKE_RIDER][i] -= d[i] / len * (len - 1.0f);
  float hip_before[3];
  for (int i = 0; i < 3; i++)
    hip_before[i] = pose.position[BIKE_RIDER][i] + rr[3 * i] * m.hips[0][0] + rr[3 * i + 1] * m.hips[0][1] +
                    rr[3 * i + 2] * m.hips[0][2];
  const float before_y[3] = {rr[1], rr[4], rr[7]}, before_z[3] = {rr[2], rr[5], rr[8]};
  EXPECT_NEAR(0.25f, bike_tilt_rider(b, &pose), 1e-4);
  float want_y[3];
  vec3::mad(want_y, before_y, before_z, 0.375f * 0.25f);
  vec3::normalize(want_y);
  // The new up axis leans back; the left hip stays where it was.
  float hip_after[3];
  for (int i = 0; i < 3; i++) {
    hip_after[i] = pose.position[BIKE_RIDER][i] + rr[3 * i] * m.hips[0][0] + rr[3 * i + 1] * m.hips[0][1] +
                   rr[3 * i + 2] * m.hips[0][2];
    EXPECT_NEAR(want_y[i], rr[3 * i + 1], 1e-5);
    EXPECT_NEAR(hip_before[i], hip_after[i], 1e-5);
  }
  // At rest the lean is what the rest distance gives.
  bike_read_pose(b, &pose);
  EXPECT_NEAR(1.25f - len, bike_tilt_rider(b, &pose), 1e-4);
  // Sitting back far enough: no lean, the pose untouched.
  for (int i = 0; i < 3; i++) pose.position[BIKE_RIDER][i] += d[i] / len;
  const bike_pose copy = pose;
  EXPECT_EQ(0, bike_tilt_rider(b, &pose));
  EXPECT_EQ(0, memcmp(&copy, &pose, sizeof pose));
  bike_destroy(b);
}

// Everything ODE keeps of a body that drawing could disturb.
std::vector<dReal> physics_state(const bike* b) {
  std::vector<dReal> out;
  for (dBodyID body : b->bodies) {
    const dReal* parts[6] = {dBodyGetPosition(body), dBodyGetQuaternion(body), dBodyGetLinearVel(body),
                             dBodyGetAngularVel(body), dBodyGetForce(body), dBodyGetTorque(body)};
    const dReal* r = dBodyGetRotation(body);
    for (int k = 0; k < 6; k++) out.insert(out.end(), parts[k], parts[k] + (k == 1 ? 4 : 3));
    out.insert(out.end(), r, r + 12);
  }
  return out;
}

const int W = 160, H = 120;
const unsigned char BACKGROUND[3] = {51, 102, 204};

// Pixels that differ from the background, and their bounding box.
int silhouette(int box[4]) {
  std::vector<unsigned char> px(W * H * 3);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  int n = 0;
  box[0] = W;
  box[1] = H;
  box[2] = box[3] = -1;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const unsigned char* p = &px[(y * W + x) * 3];
      if (std::abs(p[0] - BACKGROUND[0]) + std::abs(p[1] - BACKGROUND[1]) + std::abs(p[2] - BACKGROUND[2]) < 24)
        continue;
      n++;
      box[0] = std::min(box[0], x);
      box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x);
      box[3] = std::max(box[3], y);
    }
  return n;
}

int draw_checks() {
  if (!gl_test::open_context(W, H)) return 77;
  physics_open_world();
  bike* b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
  if (!b->part_models[BIKE_MODEL_FRAME] || !b->part_models[BIKE_MODEL_RIDER_BODY]) return 2;
  // A rider pushed up to the bars is drawn leaning back; moving, so the
  // head pose has a velocity to follow.
  const dReal* rp = dBodyGetPosition(b->bodies[BIKE_RIDER]);
  dBodySetPosition(b->bodies[BIKE_RIDER], rp[0], rp[1], rp[2] - 1.2);
  for (dBodyID body : b->bodies) dBodySetLinearVel(body, 0.3, 0.1, -20);
  b->controls.throttle = 0.5f;
  const std::vector<dReal> before = physics_state(b);

  glClearColor(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f, 1);
  glEnable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.55, 0.55, -0.41, 0.41, 1, 100);
  glMatrixMode(GL_MODELVIEW);
  const float eye[3] = {14, 3.2f, 3.6f}, target[3] = {0, 3.2f, 3.6f};
  float rotation[9], view[16];
  scene_look_at(eye, target, rotation);
  scene_view_matrix(rotation, view);
  memcpy(camera_position, eye, sizeof camera_position);
  glLoadMatrixf(view);
  glTranslatef(-eye[0], -eye[1], -eye[2]);
  const float light[4] = {0.3f, 1, 0.5f, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glEnable(GL_LIGHT0);

  int counts[3];
  for (int mode = 0; mode < 3; mode++) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    verts_drawn = 0;
    bike_draw(b, mode, eye);
    counts[mode] = verts_drawn;
    if (glGetError() != GL_NO_ERROR) return 3;
    if (physics_state(b) != before) return 4;
    if (mode == 0) {
      int box[4];
      const int n = silhouette(box);
      // A bike and rider seen from the side: a good part of the picture,
      // inside it, wider than tall, centred.
      if (n < W * H / 20 || n > W * H * 3 / 4) {
        fprintf(stderr, "silhouette %d\n", n);
        return 5;
      }
      if (box[0] <= 0 || box[2] >= W - 1 || box[3] >= H - 1) return 6;
      const int cx = (box[0] + box[2]) / 2;
      if (std::abs(cx - W / 2) > W / 6 || box[2] - box[0] < box[3] - box[1] - 10) {
        fprintf(stderr, "box %d %d %d %d\n", box[0], box[1], box[2], box[3]);
        return 7;
      }
    }
  }
  // First person shows no rider, head or rider plate; the first-person
  // body has arms and legs only.
  if (!(counts[1] < counts[2] && counts[2] < counts[0])) return 8;
  // A crashed rider's bike shows its swingarm and rear wheel again.
  b->crash_timer = 300;
  verts_drawn = 0;
  bike_draw(b, 1, eye);
  if (verts_drawn <= counts[1] || glGetError() != GL_NO_ERROR) return 9;
  if (physics_state(b) != before) return 10;
  // GL state handed back: lighting off, additive blending.
  if (glIsEnabled(GL_LIGHTING) || !glIsEnabled(GL_BLEND)) return 11;
  return 0;
}

TEST(BikeDraw, DrawnBikeShowsAndLeavesThePhysicsUntouched) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* old = getenv("KV_HOME");
  std::string saved = old ? old : "";
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(draw_checks()), ::testing::ExitedWithCode(0), "");
  if (old) setenv("KV_HOME", saved.c_str(), 1);
}

// A bike wholly outside the view is skipped, and one that shows is never
// skipped: turning round a bike 20 ft away, the view is compared with the
// middle of a view three times as wide and high at the same scale, whose
// wider frustum skips nothing that the small one shows.
int culling_checks() {
  if (!gl_test::open_context(3 * W, 3 * H)) return 77;
  physics_open_library();
  physics_world = dWorldCreate();
  contact_group = dJointGroupCreate(0);
  bike* b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
  if (!b) return 2;
  glEnable(GL_DEPTH_TEST);
  glClearColor(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f, 1);
  const dReal* f = dBodyGetPosition(bike_frame_body(b));
  const float eye[3] = {(float)f[0] + 20, (float)f[1] + 1, (float)f[2] + 1};
  memcpy(camera_position, eye, sizeof camera_position);
  const float hw = 0.2f, hh = 0.15f;
  int skipped = 0, drawn = 0;
  for (int step = 0; step < 90; step++) {
    const float yaw = (float)step * 4 * (float)M_PI / 180;
    const float target[3] = {eye[0] - std::cos(yaw), eye[1], eye[2] + std::sin(yaw)};
    float rotation[9], view[16];
    scene_look_at(eye, target, rotation);
    scene_view_matrix(rotation, view);
    int shown[2];
    for (int big = 0; big < 2; big++) {
      const int k = big ? 3 : 1;
      glViewport(big ? 0 : W, big ? 0 : H, k * W, k * H);
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      glFrustum(-k * hw, k * hw, -k * hh, k * hh, 0.5, 1000);
      glMatrixMode(GL_MODELVIEW);
      glLoadMatrixf(view);
      glTranslatef(-eye[0], -eye[1], -eye[2]);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      verts_drawn = 0;
      bike_draw(b, 0, eye);
      if (glIsEnabled(GL_LIGHTING) || !glIsEnabled(GL_BLEND)) return 3;
      if (big) {
        // The middle third, where the small view would be.
        std::vector<unsigned char> px((size_t)W * H * 3);
        glReadBuffer(GL_BACK);
        glReadPixels(W, H, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        shown[1] = 0;
        for (size_t i = 0; i < px.size(); i += 3)
          shown[1] += std::abs(px[i] - BACKGROUND[0]) + std::abs(px[i + 1] - BACKGROUND[1]) +
                          std::abs(px[i + 2] - BACKGROUND[2]) >= 24;
      } else {
        shown[0] = verts_drawn;
      }
    }
    if (shown[1] > 0 && shown[0] == 0) {
      fprintf(stderr, "yaw %d: %d pixels show, nothing drawn\n", step * 4, shown[1]);
      return 4;
    }
    skipped += shown[0] == 0;
    drawn += shown[0] > 0;
  }
  // Turning round, the bike is behind the eye for most of the way.
  if (skipped < 50 || drawn < 10) {
    fprintf(stderr, "skipped %d drawn %d\n", skipped, drawn);
    return 5;
  }
  return glGetError() == GL_NO_ERROR ? 0 : 6;
}

TEST(BikeDraw, BikesOutsideTheViewAreSkippedButNeverOneThatShows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* old = getenv("KV_HOME");
  std::string saved = old ? old : "";
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(culling_checks()), ::testing::ExitedWithCode(0), "");
  if (old) setenv("KV_HOME", saved.c_str(), 1);
}

// The coarser levels seen where they are drawn: a bike at 1280 x 720 with
// the default 110 degree view, drawn once at its chosen level and once at
// full detail forced by the bias, must give nearly the same picture from
// fewer triangles; nearer than the first level, the two are the same.
const int LW = 1280, LH = 720;

std::vector<unsigned char> read_view() {
  std::vector<unsigned char> px((size_t)LW * LH * 3);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, LW, LH, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  return px;
}

int level_checks() {
  if (!gl_test::open_context(LW, LH)) return 77;
  physics_open_library();
  physics_world = dWorldCreate();
  contact_group = dJointGroupCreate(0);
  bike* b = bike_create("crf250(2009)", 0, "7", nullptr, nullptr, nullptr, nullptr);
  if (!b || !b->part_models[BIKE_MODEL_FRONT_WHEEL]) return 2;
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const float hh = std::tan(55 * (float)M_PI / 180) * 0.75f, hw = hh * LW / LH;
  glFrustum(-hw / 4, hw / 4, -hh / 4, hh / 4, SCENE_NEAR, SCENE_FAR);
  glMatrixMode(GL_MODELVIEW);
  const float light[4] = {0.3f, 1, 0.5f, 0};
  const dReal* f = dBodyGetPosition(bike_frame_body(b));
  const float target[3] = {(float)f[0], (float)f[1], (float)f[2]};
  struct row {
    float distance;
    int coarser;  // a coarser level is drawn there
    float most_triangles;  // share of the full bike's triangles drawn at most
    float most_changed;  // share of the bike's pixels that may differ
  } rows[] = {{12, 0, 1, 0}, {19, 1, 0.6f, 0.05f}, {37, 1, 0.5f, 0.05f}, {135, 1, 0.25f, 0.05f}};
  for (const row& r : rows) {
    const float eye[3] = {target[0] + r.distance * 0.8f, target[1] + 0.2f * r.distance, target[2] + r.distance * 0.56f};
    float rotation[9], view[16];
    scene_look_at(eye, target, rotation);
    scene_view_matrix(rotation, view);
    memcpy(camera_position, eye, sizeof camera_position);
    int tris[2];
    std::vector<unsigned char> pictures[2];
    for (int full = 0; full < 2; full++) {
      // A bias far below every level's distance keeps the full model.
      model_lod_bias = full ? -1e9f : 0;
      glClearColor(BACKGROUND[0] / 255.0f, BACKGROUND[1] / 255.0f, BACKGROUND[2] / 255.0f, 1);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glLoadMatrixf(view);
      glTranslatef(-eye[0], -eye[1], -eye[2]);
      glLightfv(GL_LIGHT0, GL_POSITION, light);
      glEnable(GL_LIGHT0);
      tris_drawn = 0;
      bike_draw(b, 0, eye);
      tris[full] = tris_drawn;
      pictures[full] = read_view();
    }
    model_lod_bias = 0;
    if (glGetError() != GL_NO_ERROR) return 3;
    // A pixel of the coarse picture has changed when no pixel of the full
    // one within a pixel of it has nearly its colour: an edge moved by a
    // pixel is the same bike.
    auto near = [](const unsigned char* a, const unsigned char* c) {
      return std::abs(a[0] - c[0]) + std::abs(a[1] - c[1]) + std::abs(a[2] - c[2]) <= 48;
    };
    int bike_pixels = 0, changed = 0;
    for (int y = 1; y < LH - 1; y++)
      for (int x = 1; x < LW - 1; x++) {
        const unsigned char* a = &pictures[0][((size_t)y * LW + x) * 3];
        const unsigned char* c = &pictures[1][((size_t)y * LW + x) * 3];
        bike_pixels += !near(c, BACKGROUND);
        if (near(a, c)) continue;
        int same = 0;
        for (int dy = -1; dy <= 1 && !same; dy++)
          for (int dx = -1; dx <= 1 && !same; dx++) same = near(a, &pictures[1][((size_t)(y + dy) * LW + x + dx) * 3]);
        changed += !same;
      }
    fprintf(stderr, "%g ft: %d of %d triangles, %d of %d pixels changed\n", r.distance, tris[0], tris[1], changed,
            bike_pixels);
    if (bike_pixels < 20) return 4;
    if (!r.coarser) {
      if (tris[0] != tris[1] || changed) return 5;
      continue;
    }
    // A share of the triangles of the full bike...
    if (tris[0] > r.most_triangles * tris[1]) return 6;
    // ...and the same bike on the screen.
    if (changed > r.most_changed * bike_pixels) return 7;
  }
  return 0;
}

TEST(BikeDraw, CoarserLevelsFarAwayLookTheSameFromFewerTriangles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* old = getenv("KV_HOME");
  std::string saved = old ? old : "";
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(level_checks()), ::testing::ExitedWithCode(0), "");
  if (old) setenv("KV_HOME", saved.c_str(), 1);
}

}  // namespace
