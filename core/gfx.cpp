// OpenGL capabilities, extension entry points and the shader programs.
#include "core/gfx.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/util.h"
#include "platform/norl.h"

// Until gfx_probe runs, the strings hold the text "NULL" instead of null pointers, the same text
// gfx_string puts in for a missing answer, so code that prints them needs no null check.
gl_caps_record gl_caps = {"NULL", "NULL", "NULL", "NULL", 0, 0, 0, 0, 0, 0, 1};
// Set by gfx_probe from the extension list and cleared by gfx_build_programs_from when a program
// fails to build. While it is 0, gfx_use_program and gfx_set_env_matrix return without touching
// GL.
int shaders_usable = 0;
gl_ext_record gl_ext;
// Slot 0 is never built: its handle stays 0, and using it returns GL to the fixed pipeline. Slots
// from 1 up are built from entry slot - 1 of the source table.
shader_program shader_programs[SHADER_SLOTS];
// Mirrors the program GL has in use, so that gfx_use_program can skip a repeated switch. It stays
// true only while programs are switched through that function; a direct glUseProgramObjectARB
// elsewhere would make later switches go missing.
int current_shader_slot = 0;
// Counts the switches gfx_use_program really makes; calls that ask for the current slot or a bad
// one don't count.
uint32_t shader_changes = 0;

// Found on first use of "envmat" in "env" and "norm_env".
static GLint env_matrix_location[2] = {-1, -1};

// Matches whole names in a space-separated list, since one extension's name can be the start of
// another's. A null list, or a null or empty name, gives 0.
int gfx_has_extension(const char* list, const char* name) {
  if (!list || !name || !*name) return 0;
  const size_t length = strlen(name);
  // A partial hit doesn't end the search. For "GL_EXT_texture" in "GL_EXT_texture3D
  // GL_EXT_texture", the hit at 0 fails because "3" follows it, and the one at 17 ends at the
  // terminator and gives 1.
  for (const char* at = strstr(list, name); at; at = strstr(at + 1, name)) {
    // The test against the list's start must come first: it keeps at[-1] from reading before the
    // string.
    const bool starts = at == list || at[-1] == ' ';
    const bool ends = at[length] == ' ' || at[length] == '\0';
    if (starts && ends) return 1;
  }
  return 0;
}

// glGetString returns null when it fails, for instance without a current context.
static const char* gfx_string(GLenum name) {
  const GLubyte* s = glGetString(name);
  return s ? (const char*)s : "NULL";
}

// Needs a current GL context, and must run before the programs are built, because the build reads
// the capability flags and calls through the entry points fetched here.
void gfx_probe() {
  gl_caps.vendor = gfx_string(GL_VENDOR);
  gl_caps.renderer = gfx_string(GL_RENDERER);
  gl_caps.version = gfx_string(GL_VERSION);
  const GLubyte* ext = glGetString(GL_EXTENSIONS);
  gl_caps.extensions = ext ? (const char*)ext : "NULL";
  // Kept apart from the "NULL" text above: a null list makes each extension test answer 0 at once.
  const char* list = ext ? (const char*)ext : nullptr;
  gl_caps.generate_mipmap = gfx_has_extension(list, "GL_SGIS_generate_mipmap");
  gl_caps.framebuffer_object = gfx_has_extension(list, "GL_EXT_framebuffer_object");
  gl_caps.multitexture = gfx_has_extension(list, "GL_ARB_multitexture");
  gl_caps.fragment_shader = gfx_has_extension(list, "GL_ARB_fragment_shader");
  gl_caps.shader_objects = gfx_has_extension(list, "GL_ARB_shader_objects");
  // The shader stages are reached only through the shader-object calls.
  gl_caps.vertex_shader = gfx_has_extension(list, "GL_ARB_vertex_shader") && gl_caps.shader_objects;
  // Covers the fragment stage and the object calls only; gfx_build_programs_from also asks for the
  // vertex stage.
  shaders_usable = gl_caps.fragment_shader && gl_caps.shader_objects;
  gl_caps.texture_units = 1;
  // The limit is asked for only when the extension that defines it is present; otherwise the count
  // stays at the one unit that plain GL has.
  if (gl_caps.multitexture) {
    GLint units = 1;
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    gl_caps.texture_units = units > 0 ? units : 1;
    norl_log("%d texture units\n", (int)gl_caps.texture_units);
  }
// The member's name is also the string looked up, so the two can't drift apart. A pointer may come
// back non-null for a function the driver doesn't support, so the flags in gl_caps decide what may
// be called.
#define GFX_EXT_FETCH(type, name) gl_ext.name = (type)SDL_GL_GetProcAddress(#name);
  GFX_EXT_ENTRY_POINTS(GFX_EXT_FETCH)
#undef GFX_EXT_FETCH
}

// ---- the programs

#define GLSL(text) #text

// The vertex stage shared by "lit", "norm_lit" and "norm_spec_lit"; the
// normal-mapped ones also pass the tangent from unit 1's coordinates.
#define LIT_VERTEX_COMMON                                                                                   \
  "varying vec3 normal;\nvarying vec3 light_dir;\nvarying vec3 viewer;\n"                                   \
  "varying vec4 diffuse;\nvarying vec4 ambient;\n"                                                          \
  "void lit_vertex() {\n"                                                                                   \
  "  normal = normalize(gl_NormalMatrix * gl_Normal);\n"                                                    \
  "  light_dir = normalize(gl_LightSource[0].position.xyz);\n"                                              \
  "  vec4 p = gl_ModelViewMatrix * gl_Vertex;\n"                                                            \
  "  viewer = p.xyz / p.w;\n"                                                                               \
  "  diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;\n"                                     \
  "  ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient\n"                                      \
  "          + gl_LightModel.ambient * gl_FrontMaterial.ambient;\n"                                         \
  "  ambient.a = min(ambient.a, 1.0);\n"                                                                    \
  "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"                                                                 \
  "  gl_Position = ftransform();\n"                                                                         \
  "}\n"

// lit_colour returns the textured ambient and diffuse light and hands back rdl, the base of the
// highlight, which is zeroed with the diffuse part on faces turned from the light. In fogged,
// 1.442695 is 1/ln 2, so the factor equals exp(-density * z): density 0.01 at depth 100 keeps
// about 37 % of the colour. Alpha is rebuilt from ambient and texture, so the light added to c
// never changes the blending.
#define LIT_FRAGMENT_COMMON                                                                                 \
  "varying vec3 normal;\nvarying vec3 light_dir;\nvarying vec3 viewer;\n"                                   \
  "varying vec4 diffuse;\nvarying vec4 ambient;\n"                                                          \
  "uniform sampler2D tex;\n"                                                                                \
  "vec4 lit_colour(vec3 n, out float rdl) {\n"                                                              \
  "  float ndl = dot(n, light_dir);\n"                                                                      \
  "  rdl = max(dot(reflect(normalize(viewer), n), light_dir), 0.0);\n"                                      \
  "  if (ndl < 0.0) { ndl = 0.0; rdl = 0.0; }\n"                                                            \
  "  return (ambient + diffuse * ndl) * texture2D(tex, gl_TexCoord[0].st);\n"                               \
  "}\n"                                                                                                     \
  "vec4 fogged(vec4 c) {\n"                                                                                 \
  "  float z = gl_FragCoord.z / gl_FragCoord.w;\n"                                                          \
  "  float f = clamp(exp2(-1.442695 * gl_Fog.density * z), 0.0, 1.0);\n"                                    \
  "  vec4 t = texture2D(tex, gl_TexCoord[0].st);\n"                                                         \
  "  return vec4(mix(gl_Fog.color.rgb, c.rgb, f), ambient.a * t.a);\n"                                      \
  "}\n"

// Interpolation leaves the tangent slightly off square, so its part along n is removed before the
// third axis is made. Texels go from 0..1 to -1..1: (0.5, 0.5, 1) becomes (0, 0, 1) and leaves the
// surface normal as it was. The tangent must not be zero or parallel to the normal, or normalize
// has no defined result.
#define NORMAL_MAP_FRAGMENT                                                                                 \
  "varying vec3 tangent;\nuniform sampler2D nmap;\n"                                                        \
  "vec3 mapped_normal() {\n"                                                                                \
  "  vec3 n = normalize(normal);\n"                                                                         \
  "  vec3 t = normalize(tangent - n * dot(n, tangent));\n"                                                  \
  "  vec3 b = cross(n, t);\n"                                                                               \
  "  vec3 m = texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0;\n"                                        \
  "  return normalize(mat3(t, b, n) * m);\n"                                                                \
  "}\n"

static const char lit_vertex[] = LIT_VERTEX_COMMON "void main() { lit_vertex(); }\n";

static const char norm_lit_vertex[] = LIT_VERTEX_COMMON
    "varying vec3 tangent;\n"
    "void main() {\n"
    "  lit_vertex();\n"
    "  tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);\n"
    "}\n";

// The highlight is added after the texture has been multiplied in, so the texture doesn't tint it,
// and before fogged, so that distance fades it too.
static const char lit_fragment[] = LIT_FRAGMENT_COMMON
    "void main() {\n"
    "  float rdl;\n"
    "  vec3 n = normalize(normal);\n"
    "  vec4 c = lit_colour(n, rdl);\n"
    "  c.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb\n"
    "         * pow(rdl, gl_FrontMaterial.shininess);\n"
    "  gl_FragColor = fogged(c);\n"
    "}\n";

static const char norm_lit_fragment[] = LIT_FRAGMENT_COMMON NORMAL_MAP_FRAGMENT
    "void main() {\n"
    "  float rdl;\n"
    "  vec4 c = lit_colour(mapped_normal(), rdl);\n"
    "  c.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb\n"
    "         * pow(rdl, gl_FrontMaterial.shininess);\n"
    "  gl_FragColor = fogged(c);\n"
    "}\n";

// The specular map gives the highlight's colour in rgb and its exponent in alpha. Alpha 0 gives
// 0.125, which keeps pow away from the undefined 0 to the power 0. Byte 254 gives about 127.62 and
// is used as it is; byte 255 gives 128.125, passes the 127.875 test and selects the material's own
// shininess.
static const char norm_spec_lit_fragment[] = LIT_FRAGMENT_COMMON NORMAL_MAP_FRAGMENT
    "uniform sampler2D smap;\n"
    "void main() {\n"
    "  float rdl;\n"
    "  vec4 c = lit_colour(mapped_normal(), rdl);\n"
    "  vec4 s = texture2D(smap, gl_TexCoord[0].st);\n"
    "  float e = s.a * 128.0 + 0.125;\n"
    "  if (e >= 127.875) e = gl_FrontMaterial.shininess;\n"
    "  c.rgb += s.rgb * gl_LightSource[0].specular.rgb * pow(rdl, e);\n"
    "  gl_FragColor = fogged(c);\n"
    "}\n";

// The environment programs look the reflection up in a polar map: straight
// up is the centre of the texture, straight down its rim.
#define ENV_VERTEX(viewer_expr)                                   \
  "varying vec3 normal;\nvarying vec3 viewer;\n"                  \
  "void main() {\n"                                               \
  "  normal = normalize(gl_NormalMatrix * gl_Normal);\n"          \
  "  vec4 p = gl_ModelViewMatrix * gl_Vertex;\n"                  \
  "  viewer = " viewer_expr ";\n"                                 \
  "  gl_FrontColor = gl_Color;\n"                                 \
  "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"                       \
  "  gl_Position = ftransform();\n"                               \
  "}\n"

// The distance from the centre is the angle from straight up over a full turn: up gives 0, level
// gives 0.25, down gives 0.5. The test on h avoids dividing by zero straight up or down, and the
// clamp keeps rounding from pushing v.y outside the range of acos. The reflected vector is
// normalized last, so viewer may have any length.
#define ENV_FRAGMENT_COMMON                                                              \
  "varying vec3 normal;\nvarying vec3 viewer;\n"                                         \
  "uniform sampler2D tex;\nuniform mat3 envmat;\n"                                       \
  "vec4 env_colour(vec3 n) {\n"                                                          \
  "  vec3 v = normalize(envmat * reflect(viewer, n));\n"                                 \
  "  float h = length(v.xz);\n"                                                          \
  "  vec2 d = h > 0.0 ? v.xz / h : vec2(0.0, 0.0);\n"                                    \
  "  vec2 uv = 0.5 + d * (acos(clamp(v.y, -1.0, 1.0)) / 6.2831853);\n"                   \
  "  return texture2D(tex, uv) * gl_Color;\n"                                            \
  "}\n"

static const char env_vertex[] = ENV_VERTEX("p.xyz / p.w");
static const char env_fragment[] = ENV_FRAGMENT_COMMON "void main() { gl_FragColor = env_colour(normalize(normal)); }\n";

// The macro pastes its argument between "viewer = " and a semicolon, so this one carries a second
// statement that sets the tangent. The varying has to be declared ahead of the macro's main.
static const char norm_env_vertex[] =
    "varying vec3 tangent;\n" ENV_VERTEX("p.xyz; tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz)");
static const char norm_env_fragment[] = ENV_FRAGMENT_COMMON
    "varying vec3 tangent;\nuniform sampler2D nmap;\n"
    "void main() {\n"
    "  vec3 n = normalize(normal);\n"
    "  vec3 t = normalize(tangent - n * dot(n, tangent));\n"
    "  vec3 b = cross(n, t);\n"
    "  vec3 m = texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0;\n"
    "  gl_FragColor = env_colour(normalize(mat3(t, b, n) * m));\n"
    "}\n";

// Order matters: entry i fills slot i + 1, and the SHADER_ constants used for samplers and
// "envmat" must agree with it. The names serve only the log.
const gfx_program_source gfx_program_sources[SHADER_SLOTS - 1] = {
    {"lit", lit_vertex, lit_fragment},
    {"env", env_vertex, env_fragment},
    {"norm_lit", norm_lit_vertex, norm_lit_fragment},
    {"norm_env", norm_env_vertex, norm_env_fragment},
    {"norm_spec_lit", norm_lit_vertex, norm_spec_lit_fragment},
};

// Logs a non-empty info log; the object's status flag.
static int gfx_check_object(GLhandleARB object, GLenum status, const char* what, const char* name) {
  GLint length = 0, ok = 0;
  gl_ext.glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  // The reported length includes the terminator, so 1 means an empty log.
  if (length > 1) {
    char* text = (char*)mem_alloc((size_t)length + 1);
    GLsizei got = 0;
    gl_ext.glGetInfoLogARB(object, length, &got, text);
    // Bounds the terminator's place by the reported length, which the extra byte of the buffer
    // leaves room for.
    text[got < length ? got : length] = '\0';
    // Logged whether or not the step succeeded, so driver warnings show up too; only the status
    // read below decides the result.
    if (text[0]) norl_log("%s for %s:\n%s\n", what, name, text);
    free(text);
  }
  gl_ext.glGetObjectParameterivARB(object, status, &ok);
  return ok != 0;
}

// A shader that fails to compile is still returned, with ok at 0, so that the caller can store the
// handle and have it deleted.
static GLhandleARB gfx_compile(GLenum kind, const char* text, const char* what, const char* name, int* ok) {
  GLhandleARB shader = gl_ext.glCreateShaderObjectARB(kind);
  if (!shader) {
    *ok = 0;
    return 0;
  }
  const GLcharARB* sources[1] = {text};
  gl_ext.glShaderSourceARB(shader, 1, sources, nullptr);
  gl_ext.glCompileShaderARB(shader);
  *ok = gfx_check_object(shader, GL_OBJECT_COMPILE_STATUS_ARB, what, name);
  return shader;
}

// On failure the handles made so far stay in out, and nothing is deleted here; the caller has to
// release them, as gfx_build_programs_from does through gfx_free_programs.
int gfx_build_program(const gfx_program_source* source, shader_program* out) {
  *out = shader_program();
  int ok = 0;
  out->vertex_shader = gfx_compile(GL_VERTEX_SHADER_ARB, source->vertex, "vertex shader status", source->name, &ok);
  if (!ok) return 0;
  out->fragment_shader =
      gfx_compile(GL_FRAGMENT_SHADER_ARB, source->fragment, "fragment shader status", source->name, &ok);
  if (!ok) return 0;
  out->program = gl_ext.glCreateProgramObjectARB();
  if (!out->program) return 0;
  gl_ext.glAttachObjectARB(out->program, out->vertex_shader);
  gl_ext.glAttachObjectARB(out->program, out->fragment_shader);
  gl_ext.glLinkProgramARB(out->program);
  return gfx_check_object(out->program, GL_OBJECT_LINK_STATUS_ARB, "link status", source->name);
}

static void gfx_free_programs() {
  // GL puts off deleting a program that is in use, so it is unbound first.
  if (current_shader_slot != 0) gl_ext.glUseProgramObjectARB(0);
  current_shader_slot = 0;
  for (shader_program& p : shader_programs) {
    if (p.program) {
      // An attached shader would outlive its own delete call until the program goes, so both are
      // detached first.
      if (p.vertex_shader) gl_ext.glDetachObjectARB(p.program, p.vertex_shader);
      if (p.fragment_shader) gl_ext.glDetachObjectARB(p.program, p.fragment_shader);
      gl_ext.glDeleteObjectARB(p.program);
    }
    // Outside the program's branch, because a failed compile leaves shaders in a slot that has no
    // program yet.
    if (p.vertex_shader) gl_ext.glDeleteObjectARB(p.vertex_shader);
    if (p.fragment_shader) gl_ext.glDeleteObjectARB(p.fragment_shader);
    p = shader_program();
  }
  // Uniform locations belong to one linked program, so a rebuild must look them up afresh.
  env_matrix_location[0] = env_matrix_location[1] = -1;
}

// glUniform acts on the program in use, hence the switch in and back to slot 0. A uniform the
// linker dropped as unused has location -1 and is skipped. "tex" needs no call, since samplers
// start at unit 0.
static void gfx_bind_sampler(int slot, const char* uniform, int unit) {
  GLint at = gl_ext.glGetUniformLocationARB(shader_programs[slot].program, uniform);
  if (at < 0) return;
  gfx_use_program(slot);
  gl_ext.glUniform1iARB(at, unit);
  gfx_use_program(0);
}

// All or nothing: the first program that fails frees every slot and turns shaders off, so no
// caller meets a partly filled table. The sources must hold SHADER_SLOTS - 1 entries.
int gfx_build_programs_from(const gfx_program_source* sources) {
  if (!gl_caps.vertex_shader || !shaders_usable || !gl_caps.shader_objects) return 0;
  for (shader_program& p : shader_programs) p = shader_program();
  current_shader_slot = 0;
  env_matrix_location[0] = env_matrix_location[1] = -1;
  for (int slot = 1; slot < SHADER_SLOTS; slot++) {
    if (!gfx_build_program(&sources[slot - 1], &shader_programs[slot])) {
      gfx_free_programs();
      shaders_usable = 0;
      return 0;
    }
  }
  // Drawing code has to bind the normal map to unit 1 and the specular map to unit 2 to match
  // these.
  gfx_bind_sampler(SHADER_NORM_LIT, "nmap", 1);
  gfx_bind_sampler(SHADER_NORM_ENV, "nmap", 1);
  gfx_bind_sampler(SHADER_NORM_SPEC_LIT, "nmap", 1);
  gfx_bind_sampler(SHADER_NORM_SPEC_LIT, "smap", 2);
  return 1;
}

int gfx_build_programs() { return gfx_build_programs_from(gfx_program_sources); }

// A slot out of range is ignored and leaves the current program in place.
void gfx_use_program(int slot) {
  if (!shaders_usable || slot < 0 || slot >= SHADER_SLOTS || slot == current_shader_slot) return;
  gl_ext.glUseProgramObjectARB(shader_programs[slot].program);
  current_shader_slot = slot;
  shader_changes++;
}

// The nine floats are read row by row, while GL takes columns, so they are reordered by hand (0,
// 3, 6 come first) and passed with GL_FALSE.
void gfx_set_env_matrix(const float rotation[9]) {
  if (!shaders_usable) return;
  // Column k of "envmat" is column k of the rotation: eye axes to world.
  const GLfloat columns[9] = {rotation[0], rotation[3], rotation[6], rotation[1], rotation[4],
                              rotation[7], rotation[2], rotation[5], rotation[8]};
  const int slots[2] = {SHADER_ENV, SHADER_NORM_ENV};
  for (int k = 0; k < 2; k++) {
    const GLhandleARB program = shader_programs[slots[k]].program;
    if (!program) continue;
    gfx_use_program(slots[k]);
    // Looked up once and kept; -1 means not found yet, so a program without the uniform is asked
    // again on each call and skipped.
    if (env_matrix_location[k] < 0) env_matrix_location[k] = gl_ext.glGetUniformLocationARB(program, "envmat");
    if (env_matrix_location[k] >= 0) gl_ext.glUniformMatrix3fvARB(env_matrix_location[k], 1, GL_FALSE, columns);
  }
  // Ends on slot 0, not on the program in use before, so a caller must select its program again
  // after this.
  gfx_use_program(0);
}
