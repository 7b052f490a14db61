// The capability probe, the five programs and program selection, checked
// against Mesa's own fixed-function pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "core/gfx.h"
#include "gl_test_context.h"

// Each row gives a list, the name looked for and the expected result. A hit counts only when it is
// bounded by a space or an end of the list on both sides, so a longer name that starts or ends
// with the wanted one is no match. The second row makes the search go on past such a near miss to
// the real entry behind it. An empty list and a null list both give 0.
TEST(GfxExtensions, WholeWordSearch) {
  struct {
    const char* list;
    const char* name;
    int found;
  } cases[] = {
      {"GL_ARB_multitexture", "GL_ARB_multitexture", 1},
      {"GL_ARB_multitexture_extra GL_ARB_multitexture", "GL_ARB_multitexture", 1},
      {"GL_ARB_multitexture_extra", "GL_ARB_multitexture", 0},
      {"GL_ARB_multitexture_extra GL_X", "GL_ARB_multitexture", 0},
      {"XGL_ARB_multitexture GL_X", "GL_ARB_multitexture", 0},
      {"GL_A GL_ARB_multitexture GL_B", "GL_ARB_multitexture", 1},
      {"GL_A GL_ARB_multitexture", "GL_ARB_multitexture", 1},
      {"GL_ARB_vertex_shader ", "GL_ARB_vertex_shader", 1},
      {"", "GL_ARB_multitexture", 0},
      {nullptr, "GL_ARB_multitexture", 0},
  };
  for (auto& c : cases) EXPECT_EQ(gfx_has_extension(c.list, c.name), c.found) << (c.list ? c.list : "(none)");
}

TEST(GfxPrograms, SelectionWithoutShadersChangesNothing) {
  // Without a context and with shaders off, nothing may reach GL.
  shaders_usable = 0;
  // Slot 1 is a valid slot, so only the cleared flag can keep the counter and the current slot
  // where they are.
  const uint32_t before = shader_changes;
  gfx_use_program(1);
  const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  gfx_set_env_matrix(r);
  EXPECT_EQ(shader_changes, before);
  EXPECT_EQ(current_shader_slot, 0);
  EXPECT_EQ(gfx_build_programs(), 0);
}

namespace {

// A single white texel multiplies by one under GL_MODULATE, so the pixel read back is the lighting
// result alone. The nearest minifying filter is required: GL's default one wants mipmaps, and
// without them the texture would be incomplete. It stays bound and enabled for the later draws.
GLuint white_texture() {
  static const unsigned char white[4] = {255, 255, 255, 255};
  GLuint id;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  return id;
}

// A quad facing the eye at depth z with one normal; the centre pixel.
void draw_quad(float z, const float normal[3], unsigned char rgb[3]) {
  // The depth has to be cleared as well: the callers draw at growing distances with the depth test
  // on, and a nearer quad's depth would reject the next one.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBegin(GL_QUADS);
  glNormal3fv(normal);
  glTexCoord2f(0, 0);
  // The half width equals the distance, while the frustum shows only half of that: at z = 20 the
  // quad reaches 20 units each way and the view 10. The centre pixel is therefore covered at every
  // distance.
  glVertex3f(-z, -z, -z);
  glTexCoord2f(1, 0);
  glVertex3f(z, -z, -z);
  glTexCoord2f(1, 1);
  glVertex3f(z, z, -z);
  glTexCoord2f(0, 1);
  glVertex3f(-z, z, -z);
  glEnd();
  // Pixel (32, 32) is the centre only for the 64 by 64 context that programs_on_mesa opens.
  gl_test::read_pixel(32, 32, rgb);
}

// GL transforms the light position by the modelview matrix current at the glLightfv call, so the
// identity is loaded first. The colours stay below saturation, where clamping could hide a
// difference: red for a normal facing the eye is 0.2 * 0.6 + 0.3 * 0.6 + 0.9 * 0.8 * 0.866 = 0.92,
// about 235 of 255.
void set_lighting() {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.5, 0.5, -0.5, 0.5, 1.0, 1000.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const float pos[4] = {0.3f, 0.4f, 0.866f, 0.0f};
  const float amb[4] = {0.3f, 0.25f, 0.2f, 1.0f}, dif[4] = {0.9f, 0.8f, 0.7f, 1.0f}, specular[4] = {0, 0, 0, 1};
  const float global[4] = {0.2f, 0.2f, 0.25f, 1.0f};
  const float mat_amb[4] = {0.6f, 0.7f, 0.8f, 1.0f}, mat_dif[4] = {0.8f, 0.75f, 0.7f, 1.0f};
  glLightfv(GL_LIGHT0, GL_POSITION, pos);
  glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, dif);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
  // The programs always fog by the density, which is 1 until set.
  glFogf(GL_FOG_DENSITY, 0.0f);
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, mat_amb);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mat_dif);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  glEnable(GL_LIGHT0);
  glEnable(GL_DEPTH_TEST);
}

// The tolerance applies to each channel separately, and a difference equal to it still passes.
int near_rgb(const unsigned char a[3], const unsigned char b[3], int tolerance) {
  for (int k = 0; k < 3; k++)
    if (std::abs(a[k] - b[k]) > tolerance) return 0;
  return 1;
}

const float spec_black[4] = {0, 0, 0, 1};

// Runs in a child process and returns 0 or the number of the check that failed; 77 means no
// context could be made. The probe has to come before the build, which relies on what it found.
int programs_on_mesa() {
  if (!gl_test::open_context(64, 64)) return 77;
  gfx_probe();
  if (!shaders_usable || !gl_caps.vertex_shader || !gl_caps.multitexture) return 2;
  if (gl_caps.texture_units < 2) return 3;
  if (!strcmp(gl_caps.vendor, "NULL") || !strcmp(gl_caps.extensions, "NULL")) return 4;
  if (!gfx_build_programs()) return 5;
  for (int s = 1; s < SHADER_SLOTS; s++)
    if (!shader_programs[s].program || !shader_programs[s].vertex_shader) return 6;
  if (shader_programs[0].program) return 7;
  // Sampler binding left the fixed-function slot current.
  if (current_shader_slot != 0) return 8;

  // Counting: a repeat of the same slot and a slot above 5 change nothing.
  const uint32_t before = shader_changes;
  gfx_use_program(1);
  gfx_use_program(1);
  gfx_use_program(6);
  if (shader_changes != before + 1 || current_shader_slot != 1) return 9;
  gfx_use_program(0);

  // "envmat" column k holds m(k), m(k+3), m(k+6).
  const float r[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // Nine different values make a swapped row and column show: got[1] is column 0, row 1 and must
  // be r[3] = 3, where an untransposed upload would give 1.
  gfx_set_env_matrix(r);
  if (current_shader_slot != 0) return 10;
  for (int slot : {SHADER_ENV, SHADER_NORM_ENV}) {
    GLhandleARB p = shader_programs[slot].program;
    GLint at = gl_ext.glGetUniformLocationARB(p, "envmat");
    float got[9];
    gl_ext.glGetUniformfvARB(p, at, got);  // column-major
    for (int c = 0; c < 3; c++)
      for (int row = 0; row < 3; row++)
        if (got[c * 3 + row] != r[row * 3 + c]) return 11;
  }

  // "lit" against fixed-function lighting on a white surface.
  set_lighting();
  white_texture();
  const float normals[3][3] = {{0, 0, 1}, {0.6f, 0, 0.8f}, {0, -0.8f, 0.6f}};
  for (auto& n : normals) {
    unsigned char fixed[3], lit[3];
    glEnable(GL_LIGHTING);
    draw_quad(5.0f, n, fixed);
    // Fixed-function lighting is off while the program draws, and slot 0 is selected again before
    // the next fixed draw; otherwise the program would be compared with itself.
    glDisable(GL_LIGHTING);
    gfx_use_program(SHADER_LIT);
    draw_quad(5.0f, n, lit);
    gfx_use_program(0);
    if (!near_rgb(fixed, lit, 3)) {
      fprintf(stderr, "fixed %d %d %d lit %d %d %d\n", fixed[0], fixed[1], fixed[2], lit[0], lit[1], lit[2]);
      return 12;
    }
  }

  // A flat normal map on unit 1 and a full-alpha white specular map on
  // unit 2 change nothing: the normal-mapped programs then light like
  // "lit", specular highlight included.
  {
    const float white[4] = {1, 1, 1, 1};
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, white);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 10.0f);
    const unsigned char flat[4] = {128, 128, 255, 255}, specular[4] = {255, 255, 255, 255};
    GLuint maps[2];
    glGenTextures(2, maps);
    for (int k = 0; k < 2; k++) {
      // Neither unit gets GL_TEXTURE_2D enabled. Shader samplers ignore that switch, while the
      // fixed-function draws further down stay unaffected by the two maps.
      gl_ext.glActiveTextureARB(GL_TEXTURE1_ARB + k);
      glBindTexture(GL_TEXTURE_2D, maps[k]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, k ? specular : flat);
    }
    gl_ext.glActiveTextureARB(GL_TEXTURE0_ARB);
    // This sets current state outside glBegin, and draw_quad only changes the coordinates of unit
    // 0, so every vertex of the three draws gets the same tangent.
    gl_ext.glMultiTexCoord3fARB(GL_TEXTURE1_ARB, 1, 0, 0);  // the tangent
    unsigned char lit[3], mapped[3], spec_mapped[3];
    const float n[3] = {0, 0, 1};
    gfx_use_program(SHADER_LIT);
    draw_quad(5.0f, n, lit);
    gfx_use_program(SHADER_NORM_LIT);
    draw_quad(5.0f, n, mapped);
    gfx_use_program(SHADER_NORM_SPEC_LIT);
    draw_quad(5.0f, n, spec_mapped);
    gfx_use_program(0);
    // The lower bound on red keeps three equally black pixels from passing as a match.
    if (lit[0] < 200 || !near_rgb(lit, mapped, 3) || !near_rgb(lit, spec_mapped, 3)) {
      fprintf(stderr, "lit %d %d %d norm %d %d %d specular %d %d %d\n", lit[0], lit[1], lit[2], mapped[0], mapped[1],
              mapped[2], spec_mapped[0], spec_mapped[1], spec_mapped[2]);
      return 15;
    }
    // Black specular removes the highlight again for the fog draws; the shininess left at 10 then
    // has no effect.
    glLightfv(GL_LIGHT0, GL_SPECULAR, spec_black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, spec_black);
  }

  // "lit" fogs like GL_EXP fog of the same density and colour.
  const float fog_colour[4] = {0.9f, 0.1f, 0.4f, 1.0f};
  glFogi(GL_FOG_MODE, GL_EXP);
  glFogf(GL_FOG_DENSITY, 0.02f);
  glFogfv(GL_FOG_COLOR, fog_colour);
  // The share of surface colour left is exp(-density * z): about 0.67 at 20, 0.30 at 60 and 0.05
  // at 150, so the distances run from light fog to nearly pure fog colour.
  for (float z : {20.0f, 60.0f, 150.0f}) {
    unsigned char fixed[3], lit[3];
    glEnable(GL_LIGHTING);
    glEnable(GL_FOG);
    draw_quad(z, normals[0], fixed);
    // With GL_FOG off, any fog in the second picture comes from the program itself.
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    gfx_use_program(SHADER_LIT);
    draw_quad(z, normals[0], lit);
    gfx_use_program(0);
    if (!near_rgb(fixed, lit, 4)) {
      fprintf(stderr, "z %g fixed %d %d %d lit %d %d %d\n", z, fixed[0], fixed[1], fixed[2], lit[0], lit[1], lit[2]);
      return 13;
    }
  }
  if (glGetError() != GL_NO_ERROR) return 14;
  return 0;
}

int failed_fragment_shader() {
  if (!gl_test::open_context(16, 16)) return 77;
  gfx_probe();
  if (!shaders_usable) return 2;
  gfx_program_source broken[SHADER_SLOTS - 1];
  for (int k = 0; k < SHADER_SLOTS - 1; k++) broken[k] = gfx_program_sources[k];
  // Only the local copy is spoiled, with an undeclared name that cannot compile. One bad source
  // must fail the whole build: no slot may keep a program or shader, including those whose sources
  // are good.
  broken[2].fragment = "void main() { gl_FragColor = no_such_thing; }\n";
  if (gfx_build_programs_from(broken)) return 3;
  for (auto& p : shader_programs)
    if (p.program || p.vertex_shader || p.fragment_shader) return 4;
  if (shaders_usable || current_shader_slot != 0) return 5;
  if (gl_test::log_text().find("fragment shader status for norm_lit:") == std::string::npos) return 6;
  const uint32_t before = shader_changes;
  gfx_use_program(2);
  if (shader_changes != before) return 7;
  return glGetError() == GL_NO_ERROR ? 0 : 8;
}

int without_extensions() {
  setenv("MESA_EXTENSION_OVERRIDE", "-GL_ARB_fragment_shader -GL_EXT_framebuffer_object -GL_ARB_multitexture", 1);
  if (!gl_test::open_context(16, 16)) return 77;
  // Errors left over from opening the context are drained first, so the check after the probe
  // blames the probe alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  gfx_probe();
  if (glGetError() != GL_NO_ERROR) return 9;
  // Mesa keeps the extensions that are core in the version it offers.
  if (shaders_usable) return 2;
  // A single texture unit is demanded only when multitexture is really reported missing.
  if (!gl_caps.multitexture && gl_caps.texture_units != 1) return 3;
  // The entry points may still be non-null: they must not matter.
  if (gfx_build_programs()) return 4;
  const uint32_t before = shader_changes;
  gfx_use_program(3);
  const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  gfx_set_env_matrix(r);
  if (shader_changes != before || current_shader_slot != 0) return 5;
  return glGetError() == GL_NO_ERROR ? 0 : 6;
}

}  // namespace

TEST(GfxPrograms, FiveProgramsMatchFixedFunction) { GL_TEST_IN_CHILD(programs_on_mesa); }
TEST(GfxPrograms, FailedCompileTurnsShadersOff) { GL_TEST_IN_CHILD(failed_fragment_shader); }
// The extension override is set inside the child, so it cannot reach the other tests' contexts.
TEST(GfxPrograms, MissingExtensionsLeaveFixedFunction) { GL_TEST_IN_CHILD(without_extensions); }
