// The track's "lighting": sun and ambient light, the sky box, lens flares
// and the distance fog.
#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/caps.h"
#include "core/vfs.h"
#include "platform/norl.h"
#include "track/track.h"

texture_id sky_textures[SKY_FACES];
texture_id sky_env_texture = 0;
float fog_color[3] = {1.0f, 1.0f, 1.0f};
float fog_density = 0.0f;
growable_array flares = {nullptr, 0, 0, sizeof(flare)};

// A zero or non-finite direction would light everything black or poison
// the shading: it falls back to the default's direction.
static void normalise_sun(float v[3]) {
  float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!std::isfinite(len) || !(len > 0.0f)) {
    v[0] = v[1] = v[2] = 1.0f;
    len = std::sqrt(3.0f);
  }
  for (int k = 0; k < 3; k++) v[k] /= len;
}

void track_apply_fog() {
  if (!tex_gl_ready) return;
  const GLfloat color[4] = {fog_color[0], fog_color[1], fog_color[2], 1.0f};
  glFogi(GL_FOG_MODE, GL_EXP);
  glFogf(GL_FOG_DENSITY, fog_density);
  glFogfv(GL_FOG_COLOR, color);
}

static texture_id load_named_texture(const char* name) {
  char data_name[1100];
  return track_data_name(name, data_name, sizeof data_name) ? tex_get(data_name) : 0;
}

// Stores the items sscanf read; the others keep their value. A colour
// keeps its value for an item that is not finite; the sun direction takes
// it and is checked whole when it is normalised.
static void set_triple(float out[3], const char* arg, bool finite_only = true) {
  float v[3] = {out[0], out[1], out[2]};
  int n = sscanf(arg, " [ %f %f %f ] ", &v[0], &v[1], &v[2]);
  for (int k = 0; k < n && k < 3; k++)
    if (!finite_only || std::isfinite(v[k])) out[k] = v[k];
}

static void new_flare(flare* f) {
  memset(f, 0, sizeof *f);
  for (int k = 0; k < CAP_FLARE_ELEMENTS; k++) {
    f->colors[k][0] = f->colors[k][1] = f->colors[k][2] = 1.0f;
    f->sizes[k] = 1.0f;
  }
}

static void add_flare_element(flare* f, const char* arg) {
  float o[2], c[3], size;
  char texture[1024];
  if (sscanf(arg, " [ %f %f ] [ %f %f %f ] %f %1023s", &o[0], &o[1], &c[0], &c[1], &c[2], &size, texture) != 7)
    return;
  if (f->element_count >= CAP_FLARE_ELEMENTS) return;
  const float all[6] = {o[0], o[1], c[0], c[1], c[2], size};
  for (float v : all)
    if (!std::isfinite(v)) return;
  const int k = f->element_count++;
  memcpy(f->offsets[k], o, sizeof o);
  memcpy(f->colors[k], c, sizeof c);
  f->sizes[k] = size;
  f->textures[k] = load_named_texture(texture);
}

// Past the cap the flares are left out (said once in the log); the file's
// other lines still count.
static void close_flare(flare* f, int kind, const char* arg, bool* over_cap) {
  float p[3] = {0, 0, 0};
  set_triple(p, arg);
  memcpy(f->position, p, sizeof p);
  f->kind = kind;
  if (flares.count < CAP_FLARES) {
    array_append(&flares, f);
  } else if (!*over_cap) {
    *over_cap = true;
    norl_log("'lighting' holds more than %lld flares: read up to them\n", (long long)CAP_FLARES);
  }
  new_flare(f);
}

static void set_fog(const char* arg) {
  float v[4];
  if (sscanf(arg, " [ %f %f %f ] %f ", &v[0], &v[1], &v[2], &v[3]) != 4) return;
  for (float x : v)
    if (!std::isfinite(x)) return;
  // GL refuses a negative density and would keep the previous one.
  if (v[3] < 0.0f) return;
  memcpy(fog_color, v, sizeof fog_color);
  fog_density = v[3];
}

// One line; 0 ends the reading.
static int read_line(char* line, flare* building, bool* over_cap) {
  char* p = line;
  while (*p == ' ' || *p == '\t') p++;
  char* key = p;
  while (*p && !strchr(" \t\r\n", *p)) p++;
  if (p == key) return 1;
  const char ended_by = *p;
  *p = 0;
  char* arg = p;
  if (ended_by == ' ' || ended_by == '\t') {
    arg = p + 1;
    while (*arg == ' ' || *arg == '\t') arg++;
  }
  char* end = arg + strcspn(arg, "\n");
  *end = 0;
  // Files saved on other systems end their lines with "\r\n".
  if (end > arg && end[-1] == '\r') end[-1] = 0;

  static const char* const triples[] = {"sun_vector", "sun_color", "ambient", "global_ambient"};
  float* const triple_fields[] = {track_lighting.sun_vector, track_lighting.sun_color, track_lighting.ambient,
                                  track_lighting.global_ambient};
  for (int k = 0; k < 4; k++)
    if (!strcmp(key, triples[k])) {
      set_triple(triple_fields[k], arg, k != 0);
      return 1;
    }
  static const char* const faces[] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
  for (int k = 0; k < SKY_FACES; k++)
    if (!strcmp(key, faces[k])) {
      sky_textures[k] = load_named_texture(arg);
      return 1;
    }
  if (!strcmp(key, "sky_env"))
    sky_env_texture = load_named_texture(arg);
  else if (!strcmp(key, "flare_element"))
    add_flare_element(building, arg);
  else if (!strcmp(key, "flare_point"))
    close_flare(building, FLARE_POINT, arg, over_cap);
  else if (!strcmp(key, "flare_vector"))
    close_flare(building, FLARE_VECTOR, arg, over_cap);
  else if (!strcmp(key, "fog"))
    set_fog(arg);
  else {
    msg_printf("Error reading lighting: Unknown identifier '%.950s'\n", key);
    return 0;
  }
  return 1;
}

void track_load_lighting(const char* path) {
  array_free(&flares);
  array_init(&flares, sizeof(flare));
  track_lighting_defaults();
  for (texture_id& t : sky_textures) t = 0;
  sky_env_texture = 0;
  fog_density = 0.0f;

  stream* s = path && path[0] ? vfs_cap_bytes(vfs_open(path, "rb"), CAP_LIGHTING_FILE_BYTES) : nullptr;
  // Without a file the sun keeps the default's (1, 1, 1) as it stands and
  // the GL fog is left alone: the zero density keeps the scene from
  // switching it on.
  if (!s) return;
  char line[1024];
  flare building;
  new_flare(&building);
  bool over_cap = false;
  while (vfs_gets(s, line, sizeof line))
    if (!read_line(line, &building, &over_cap)) break;
  normalise_sun(track_lighting.sun_vector);
  vfs_close(s);

  static const char* const defaults[] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm"};
  for (int k = 0; k < SKY_FACES; k++)
    if (!sky_textures[k]) sky_textures[k] = tex_get(defaults[k]);
  if (!sky_env_texture) sky_env_texture = tex_get("@sky-env.ppm");
  track_apply_fog();
}
