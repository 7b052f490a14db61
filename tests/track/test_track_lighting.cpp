// "lighting": sun and ambient light, sky faces, lens flares and the fog.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>

#include "track_fixture.h"

using namespace terrain_test;
using namespace track_test;

namespace {

void load_lighting(const std::string& text) {
  write_file(tmp_dir() + "/lighting", text);
  msg_log_clear();
  track_load_lighting((tmp_dir() + "/lighting").c_str());
}

const flare& flare_at(int i) { return ((const flare*)flares.data)[i]; }

void expect_triple(const float* v, float a, float b, float c, const char* what) {
  EXPECT_NEAR(v[0], a, 1e-6) << what;
  EXPECT_NEAR(v[1], b, 1e-6) << what;
  EXPECT_NEAR(v[2], c, 1e-6) << what;
}

}  // namespace

TEST(TrackLighting, LinesAndTheirEffects) {
  const float r3 = 1.0f / std::sqrt(3.0f);
  struct {
    const char* text;
    float sun[3];
    float ambient[3];
  } cases[] = {
      {"fog [ 0.6 0.7 0.8 ] 0.002\n", {r3, r3, r3}, {0.5f, 0.5f, 0.5f}},
      {"sun_vector [ 0 2 0 ]\n", {0, 1, 0}, {0.5f, 0.5f, 0.5f}},
      {"\t  ambient   [ 0.1 0.2 0.3 ]\r\n\n   \n", {r3, r3, r3}, {0.1f, 0.2f, 0.3f}},
      // sscanf stops at the bad item; the values before it are kept.
      {"ambient [ 0.3 x 0.3 ]\n", {r3, r3, r3}, {0.3f, 0.5f, 0.5f}},
      // No direction at all, or one that is not finite: the default's.
      {"sun_vector [ 0 0 0 ]\n", {r3, r3, r3}, {0.5f, 0.5f, 0.5f}},
      {"sun_vector [ 1e999 1 0 ]\n", {r3, r3, r3}, {0.5f, 0.5f, 0.5f}},
      {"ambient [ 1e999 0.25 0.25 ]\n", {r3, r3, r3}, {0.5f, 0.25f, 0.25f}},
  };
  for (const auto& c : cases) {
    load_lighting(c.text);
    expect_triple(track_lighting.sun_vector, c.sun[0], c.sun[1], c.sun[2], c.text);
    expect_triple(track_lighting.ambient, c.ambient[0], c.ambient[1], c.ambient[2], c.text);
    expect_triple(track_lighting.sun_color, 1, 1, 1, c.text);
    expect_triple(track_lighting.global_ambient, 0.2f, 0.2f, 0.2f, c.text);
  }
  load_lighting("fog [ 0.6 0.7 0.8 ] 0.002\n");
  expect_triple(fog_color, 0.6f, 0.7f, 0.8f, "fog");
  EXPECT_FLOAT_EQ(fog_density, 0.002f);
  // Each load starts without fog; the colour stays.
  load_lighting("ambient [ 1 1 1 ]\n");
  EXPECT_EQ(fog_density, 0.0f);
  expect_triple(fog_color, 0.6f, 0.7f, 0.8f, "kept colour");
  // A negative density is refused, as GL would.
  load_lighting("fog [ 0.1 0.1 0.1 ] -1\n");
  EXPECT_EQ(fog_density, 0.0f);

  // An unknown keyword on the third line ends the reading there.
  load_lighting("sun_color [ 0.5 0.5 0.5 ]\nambient [ 0.4 0.4 0.4 ]\nsunshine [ 1 ]\nglobal_ambient [ 1 1 1 ]\n");
  expect_triple(track_lighting.sun_color, 0.5f, 0.5f, 0.5f, "before");
  expect_triple(track_lighting.ambient, 0.4f, 0.4f, 0.4f, "before");
  expect_triple(track_lighting.global_ambient, 0.2f, 0.2f, 0.2f, "after");
  EXPECT_TRUE(log_has("Error reading lighting: Unknown identifier 'sunshine'"));
}

TEST(TrackLighting, FlaresClosedAndUnclosed) {
  std::string text;
  for (int k = 0; k < 9; k++) text += "flare_element [ " + std::to_string(k) + " 0.5 ] [ 1 0.5 0.25 ] 2 flare.png\n";
  text += "flare_point [ 10 20 30 ]\n";
  text += "flare_element [ 1 1 ] [ 1 1 1 ] 1\n";  // six items: not an element
  text += "flare_element [ 1 1 ] [ 0.1 0.2 0.3 ] 4 glow.png\n";
  text += "flare_vector [ 0 1 0 ]\n";
  text += "flare_element [ 9 9 ] [ 1 1 1 ] 1 lost.png\n";  // never closed
  load_lighting(text);
  ASSERT_EQ(flares.count, 2);
  const flare& a = flare_at(0);
  EXPECT_EQ(a.kind, FLARE_POINT);
  EXPECT_EQ(a.element_count, 8);
  expect_triple(a.position, 10, 20, 30, "point");
  EXPECT_FLOAT_EQ(a.offsets[7][0], 7.0f);
  EXPECT_FLOAT_EQ(a.offsets[7][1], 0.5f);
  expect_triple(a.colors[3], 1, 0.5f, 0.25f, "colour");
  EXPECT_FLOAT_EQ(a.sizes[0], 2.0f);
  EXPECT_EQ(a.fade, 0.0f);
  const flare& b = flare_at(1);
  EXPECT_EQ(b.kind, FLARE_VECTOR);
  EXPECT_EQ(b.element_count, 1);
  expect_triple(b.colors[0], 0.1f, 0.2f, 0.3f, "second");
  // Unused elements keep their defaults.
  expect_triple(b.colors[1], 1, 1, 1, "default colour");
  EXPECT_FLOAT_EQ(b.sizes[1], 1.0f);
  // A new load starts with no flares.
  load_lighting("ambient [ 1 1 1 ]\n");
  EXPECT_EQ(flares.count, 0);
}

TEST(TrackLighting, MissingFileKeepsTheDefaultsAsTheyStand) {
  load_lighting("sun_vector [ 0 0 5 ]\nfog [ 0.3 0.3 0.3 ] 0.01\n");
  EXPECT_FLOAT_EQ(fog_density, 0.01f);
  track_load_lighting((tmp_dir() + "/no-lighting").c_str());
  expect_triple(track_lighting.sun_vector, 1, 1, 1, "default sun, not normalised");
  EXPECT_EQ(fog_density, 0.0f);
  expect_triple(fog_color, 0.3f, 0.3f, 0.3f, "fog colour as the last track left it");
  for (texture_id t : sky_textures) EXPECT_EQ(t, 0u);
  EXPECT_EQ(sky_env_texture, 0u);
}

namespace {

// In a child with an offscreen context; the exit code names the failed check.
int fog_checks() {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 77;
  SDL_Window* w = SDL_CreateWindow("t", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext c = w ? SDL_GL_CreateContext(w) : nullptr;
  if (!c) return 77;
  tex_set_gl_ready(1);
  if (sh("ppmmake rgb:20/40/80 16 16 | pnmtopng > '" + data_dir() + "/north.png'") != 0) return 2;

  load_lighting("sky_n north.png\nsky_e missing.ppm\nfog [ 0.6 0.7 0.8 ] 0.002\n");
  GLfloat density = -1, colour[4] = {0, 0, 0, 0};
  GLint mode = 0;
  glGetFloatv(GL_FOG_DENSITY, &density);
  glGetFloatv(GL_FOG_COLOR, colour);
  glGetIntegerv(GL_FOG_MODE, &mode);
  if (mode != GL_EXP) return 3;
  if (std::fabs(density - 0.002f) > 1e-7f) return 4;
  if (std::fabs(colour[0] - 0.6f) > 1e-6f || std::fabs(colour[1] - 0.7f) > 1e-6f ||
      std::fabs(colour[2] - 0.8f) > 1e-6f || colour[3] != 1.0f)
    return 5;
  // The named face loads; the missing one and the default ones are not in the data.
  if (!sky_textures[0] || !glIsTexture(sky_textures[0])) return 6;
  if (sky_textures[1] || sky_env_texture) return 7;

  // The next track without "lighting" leaves the GL fog as this one set
  // it, with a density of 0 that keeps the scene from enabling it.
  track_load_lighting((tmp_dir() + "/no-lighting").c_str());
  glGetFloatv(GL_FOG_DENSITY, &density);
  if (std::fabs(density - 0.002f) > 1e-7f || fog_density != 0.0f) return 8;
  if (sky_textures[0]) return 9;
  return glGetError() == GL_NO_ERROR ? 0 : 10;
}

}  // namespace

TEST(TrackLightingGl, FogReadBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(fog_checks()), ::testing::ExitedWithCode(0), "");
}
