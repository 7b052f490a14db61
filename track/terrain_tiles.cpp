// Ground tile types from "tileinfo" or "texturelist": textures, friction
// and rolling-resistance curves, roost parameters and transition codes.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/shared_state.h"
#include "core/texture.h"
#include "core/vfs.h"
#include "platform/norl.h"
#include "track/terrain.h"

namespace {

// Floor for each speed read from a tileinfo curve line: zero and negative speeds are raised to it,
// so a point from the file never has the speed 0 that unused points carry.
const float MIN_CURVE_SPEED = 9.5367431640625e-07f;  // 2^-20

// The tile type being built up. Lines of the file change it piece by piece until commit_tile
// copies it into the terrain and resets it, so nothing carries over to the next type.
struct pending_tile {
  // Only one of texture and image is filled, chosen by the terrain's texture_method; both stay
  // empty when the name is refused.
  texture_id texture;
  terrain_tile_image image;
  char* name;  // the texture's file name, or none
  float friction[8][2];  // coefficient, speed
  int friction_count;
  float roll[8][3];  // a, b, speed
  int roll_count;
  roost_type roost[4];
  int roost_count;
};

// Overwrites name without freeing it, so the caller must have freed it or handed it on first. With
// no curve lines, point 0 (speed 1) holds the defaults, and the seven after it have speed 0.
void pending_defaults(pending_tile* p) {
  p->texture = 0;
  p->image = terrain_tile_image{nullptr, 0, 0};
  p->name = nullptr;
  for (int k = 0; k < 8; k++) {
    p->friction[k][0] = 1.0f;
    p->friction[k][1] = k == 0 ? 1.0f : 0.0f;
    p->roll[k][0] = 5.0f;
    p->roll[k][1] = 15.0f;
    p->roll[k][2] = k == 0 ? 1.0f : 0.0f;
  }
  p->friction_count = p->roll_count = p->roost_count = 0;
  for (int k = 0; k < 4; k++) {
    terrain_default_roost(&p->roost[k]);
    p->roost[k].kind = 0;
  }
}

// The tile name: the file name after the last '/', without "@".
const char* tile_name_of(const char* file) {
  // The result points into file and lives only as long as it does: "@ground/dirt.png" and
  // "@dirt.png" both give "dirt.png".
  const char* slash = strrchr(file, '/');
  const char* name = slash ? slash + 1 : file;
  return name[0] == '@' ? name + 1 : name;
}

// A data name to load: "@" and a safe relative name. A name given without
// the "@" is taken as one; anything that could leave the data folders is
// refused.
char* texture_data_name(const char* file) {
  const char* rel = file[0] == '@' ? file + 1 : file;
  if (!rel[0] || !vfs_safe_name(rel)) return nullptr;
  size_t n = strlen(rel);
  // Room for the "@" and the terminating zero, which the n + 1 bytes copied below include. The
  // caller frees the result.
  char* out = (char*)mem_alloc(n + 2);
  out[0] = '@';
  memcpy(out + 1, rel, n + 1);
  return out;
}

// ahead: the tile images read ahead, or none.
void load_tile_texture(terrain* t, pending_tile* p, const char* file, img_prepared* ahead) {
  p->texture = 0;
  p->image = terrain_tile_image{nullptr, 0, 0};
  // A second texture line before addtile replaces the first, so the old name is released here. The
  // new one is stored before the path is checked: a type whose texture is refused still has a name
  // for finish_codes to classify.
  free(p->name);
  p->name = mem_strdup(tile_name_of(file));
  char* name = texture_data_name(file);
  if (!name) {
    // Refused like a texture that does not load: the type goes without.
    norl_log("tileinfo warning: bad texture name '%.900s'\n", file);
    return;
  }
  if (t->texture_method == TERRAIN_METHOD_SOFTWARE) {
    uint8_t* pixels;
    int w, h;
    if (img_get_prepared(ahead, name, &pixels, &w, &h)) p->image = terrain_tile_image{pixels, w, h};
  } else {
    p->texture = tex_get(name);
  }
  free(name);
}

// Up to count finite numbers separated by white space; how many were read.
int parse_floats(const char* text, float* out, int count) {
  int got = 0;
  const char* at = text;
  while (got < count) {
    char* end;
    double v = strtod(at, &end);
    // No progress means no number is there. The limit lies just under the largest float, so the
    // narrowing below can't overflow to infinity. Reading stops at the first bad value, and
    // callers compare the count with what they need.
    if (end == at || !std::isfinite(v) || std::fabs(v) > 3.0e38) break;
    out[got++] = (float)v;
    at = end;
  }
  return got;
}

// A double made safe for an int conversion.
long clamp_for_int(double v) {
  // Written as a negated comparison so that NaN lands here too. Both limits fit a 32-bit long.
  if (!(v > -1.0e9)) return -1000000000L;
  if (v > 1.0e9) return 1000000000L;
  return (long)v;
}

// The remainder of a negative number is negative in C++, hence the added 256: -2 gives 254, and
// 300 gives 44.
inline uint8_t mod256(long v) { return (uint8_t)(((v % 256) + 256) % 256); }

struct roost_key {
  const char* key;
  int field;  // index into the float fields below, or a special code
};

// The special codes start at 100 to stay clear of the indices 0 to 11 that roost_float_field
// takes.
enum {
  RK_SPLASH = 100,
  RK_TEXTURE,
  RK_R,
  RK_G,
  RK_B,
  RK_A,
  RK_FADE_R,
  RK_FADE_G,
  RK_FADE_B,
  RK_FADE_A
};

// Keys are compared as prefixes, and the "=" is part of each key, so "r=" can't match "randomize="
// and the order of the entries doesn't matter.
const roost_key roost_keys[] = {
    {"splash=", RK_SPLASH},     {"texture=", RK_TEXTURE},   {"count=", 0},       {"dig=", 1},
    {"slip_threshold=", 2},     {"slow_angle=", 3},         {"fast_angle=", 4},  {"slow_speed=", 5},
    {"fast_speed=", 6},         {"size=", 7},               {"grow=", 8},        {"drag=", 9},
    {"vscale=", 10},            {"randomize=", 11},         {"r=", RK_R},        {"g=", RK_G},
    {"b=", RK_B},               {"a=", RK_A},               {"fade_r=", RK_FADE_R}, {"fade_g=", RK_FADE_G},
    {"fade_b=", RK_FADE_B},     {"fade_a=", RK_FADE_A},
};

float* roost_float_field(roost_type* r, int field) {
  // The order must match the numbers 0 to 11 in roost_keys; the index isn't checked here.
  float* fields[] = {&r->count, &r->dig,  &r->slip_threshold, &r->slow_angle, &r->fast_angle, &r->slow_speed,
                     &r->fast_speed, &r->size, &r->grow, &r->drag, &r->vscale, &r->randomize};
  return fields[field];
}

void apply_roost_token(roost_type* r, const char* token) {
  for (const roost_key& k : roost_keys) {
    size_t n = strlen(k.key);
    if (strncmp(token, k.key, n) != 0) continue;
    const char* value = token + n;
    char* end;
    double v = strtod(value, &end);
    bool ok = end != value && std::isfinite(v);
    if (k.field == RK_SPLASH) {
      // A nonzero number turns the kind to 2. Zero or an unreadable value leaves the kind that the
      // roost line set, without a warning.
      if (ok) r->kind = v != 0.0 ? 2 : r->kind;
      return;
    }
    if (k.field == RK_TEXTURE) {
      char* name = texture_data_name(value);
      // A refused name clears the default texture rather than keeping it.
      r->texture = name ? tex_get(name) : 0;
      if (!name) norl_log("tileinfo warning: bad texture name '%.900s'\n", value);
      free(name);
      return;
    }
    // An unreadable number is reported and then stored as 0; it doesn't leave the default in
    // place.
    if (!ok) {
      // The key without "=" names the value in the warning.
      msg_printf("tileinfo warning: bad %.*s\n", (int)(n - 1), k.key);
      v = 0.0;
    }
    switch (k.field) {
      case RK_R: r->r = mod256(clamp_for_int(v)); break;
      case RK_G: r->g = mod256(clamp_for_int(v)); break;
      case RK_B: r->b = mod256(clamp_for_int(v)); break;
      case RK_A: r->a = mod256(clamp_for_int(v)); break;
      // The fades are signed and scaled by TICK_SECONDS before the fraction is cut off. A product
      // of -2.6 becomes -2, wraps to 254 and is stored in the int8_t as -2 again.
      case RK_FADE_R: r->fade_r = (int8_t)mod256(clamp_for_int(v * TICK_SECONDS)); break;
      case RK_FADE_G: r->fade_g = (int8_t)mod256(clamp_for_int(v * TICK_SECONDS)); break;
      case RK_FADE_B: r->fade_b = (int8_t)mod256(clamp_for_int(v * TICK_SECONDS)); break;
      case RK_FADE_A: r->fade_a = (int8_t)mod256(clamp_for_int(v * TICK_SECONDS)); break;
      default: *roost_float_field(r, k.field) = (float)(std::fabs(v) > 3.0e38 ? 0.0 : v); break;
    }
    return;
  }
  msg_printf("tileinfo warning: unknown roost parameter '%.40s'\n", token);
}

bool roost_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\b'; }

// Splits the argument into tokens and applies each in turn, so a later token overrides an earlier
// one with the same key.
void read_roost_line(roost_type* r, const char* arg) {
  char token[1024];
  const char* at = arg;
  for (;;) {
    while (*at && roost_separator(*at)) at++;
    if (!*at) return;
    size_t n = 0;
    while (*at && !roost_separator(*at)) {
      // Quotes may open anywhere in a token and are dropped, while separators inside them are
      // kept: texture="my dust.png" becomes the single token texture=my dust.png. An unclosed
      // quote runs to the end of the line.
      if (*at == '"') {
        at++;
        while (*at && *at != '"') {
          if (n < sizeof token - 1) token[n++] = *at;
          at++;
        }
        if (*at == '"') at++;
        continue;
      }
      if (n < sizeof token - 1) token[n++] = *at;
      at++;
    }
    token[n] = 0;
    apply_roost_token(r, token);
  }
}

// Sorts the first count points of a curve by ascending speed (the last
// of each point's values).
template <int W>
void sort_points(float (*points)[W], int count) {
  for (int i = 0; i < count; i++)
    for (int j = i + 1; j < count; j++)
      if (points[j][W - 1] < points[i][W - 1])
        for (int k = 0; k < W; k++) {
          // Whole points are swapped, so each speed keeps its own values.
          float s = points[i][k];
          points[i][k] = points[j][k];
          points[j][k] = s;
        }
}

// Appends the pending type at index tile_type_count. The callers' loops make sure that index is
// below TERRAIN_MAX_TILE_TYPES.
void commit_tile(terrain* t, pending_tile* p, char** names) {
  const int k = t->tile_type_count;
  t->tile_textures[k] = p->texture;
  t->tile_images[k] = p->image;
  // Only the points read are sorted. Including the unused ones would bring their zero speeds to
  // the front.
  sort_points(p->friction, p->friction_count);
  sort_points(p->roll, p->roll_count);
  for (int i = 0; i < 8; i++) {
    t->friction_coef[k][i] = p->friction[i][0];
    t->friction_speed[k][i] = p->friction[i][1];
    t->roll_resist[k][i][0] = p->roll[i][0];
    t->roll_resist[k][i][1] = p->roll[i][1];
    t->roll_resist_speed[k][i] = p->roll[i][2];
  }
  for (int i = 0; i < 4; i++) t->roost_types[k][i] = p->roost[i];
  // Ownership of the name passes to names, which finish_codes frees. The pointer must be cleared
  // before the reset and before the reader's final free, or the name would be released twice.
  names[k] = p->name;
  p->name = nullptr;
  t->tile_type_count = k + 1;
  pending_defaults(p);
}

void finish_codes(terrain* t, char** names) {
  const int count = t->tile_type_count;
  for (int k = 0; k < count; k++) {
    // Runs after the last type is in, because a transition may name a ground listed later in the
    // file. Only -1 is replaced, by the type's own index on both sides (type 3 gets 0x30300); -256
    // is stored as it is.
    int code = names[k] ? terrain_classify_tile_name(names[k], names, count) : -1;
    t->tile_codes[k] = code == -1 ? (k << 16) | (k << 8) : code;
  }
  // A separate loop, since classifying any one name compares it with all the others.
  for (int k = 0; k < count; k++) free(names[k]);
}

// Reads one line of at most size - 1 characters; the rest of a longer line
// is dropped so it cannot pose as a line of its own. 0 at the end.
int read_line(stream* s, char* line, int size) {
  if (!vfs_gets(s, line, size)) return 0;
  size_t n = strlen(line);
  // A full buffer without a newline means the line was cut, so the remainder is skipped up to its
  // newline or the end of the stream.
  if (n == (size_t)size - 1 && line[n - 1] != '\n') {
    int c;
    while ((c = vfs_getc(s)) >= 0 && c != '\n') {
    }
  }
  return 1;
}

// A tileinfo line's key and its argument (white space and the line's end
// cut off); 0 for a blank line.
int split_line(char* line, char** key, char** argument) {
  // Works in place: key and argument point into line and are valid until the buffer is reused.
  char* at = line;
  while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n') at++;
  if (!*at) return 0;
  *key = at;
  while (*at && *at != ' ' && *at != '\t' && *at != '\r' && *at != '\n') at++;
  // A key that stands alone gets an empty argument, not a null one.
  char* arg = at;
  if (*at) {
    *at = 0;
    arg = at + 1;
    while (*arg == ' ' || *arg == '\t') arg++;
  }
  arg[strcspn(arg, "\r\n")] = 0;
  *argument = arg;
  return 1;
}

}  // namespace

void terrain_default_roost(roost_type* r) {
  r->kind = 0;
  r->texture = tex_get("@roost.png");
  r->count = 10;
  r->dig = 1;
  r->slip_threshold = 4;
  // The two angles are in radians, 90 and 11.25 degrees.
  r->slow_angle = (float)(M_PI / 2);
  r->fast_angle = (float)(M_PI / 16);
  r->slow_speed = 0;
  r->fast_speed = 64;
  r->size = 0.25f;
  r->grow = 4;
  r->drag = 0.5f;
  r->vscale = 1;
  r->randomize = 15;
  r->r = r->g = r->b = r->a = 255;
  r->fade_r = r->fade_g = r->fade_b = 0;
  r->fade_a = -2;
}

// Names have the form ground-ground-bits. With "dirt.png" at 0 and "grass.png" at 1,
// "dirt-grass-0110.png" gives 0 << 16 | 1 << 8 | 6, or 0x106. Returns -1 if there is no dash or
// the first ground is unknown, and -256 if the first is known but the second part is missing or
// unknown.
int terrain_classify_tile_name(const char* name, const char* const* names, int count) {
  // A ground matches only when a '.' follows it directly, so "dirt" finds "dirt.png" but not
  // "dirty.png" or "dirt-alt1.png". The first match wins.
  auto find = [&](const char* ground, size_t length) {
    for (int i = 0; i < count; i++)
      if (names[i] && strncmp(names[i], ground, length) == 0 && names[i][length] == '.') return i;
    return -1;
  };
  const char* dash = strchr(name, '-');
  if (!dash) return -1;
  int i = find(name, (size_t)(dash - name));
  if (i < 0) return -1;
  const char* rest = dash + 1;
  // A variant such as "dirt-alt2.png" gets the code of the plain ground it belongs to.
  if (strncmp(rest, "alt", 3) == 0 && rest[3] >= '0' && rest[3] <= '9') return (i << 16) | (i << 8);
  const char* dash2 = strchr(rest, '-');
  if (!dash2) return -256;
  int j = find(rest, (size_t)(dash2 - rest));
  if (j < 0) return -256;
  int bits = 0;
  for (int k = 0; k < 4; k++) {
    char c = dash2[1 + k];
    // With fewer than four binary digits, those already read are discarded and the bits stay 0.
    // Stopping here also keeps the loop from reading past the end of the name.
    if (c != '0' && c != '1') return (i << 16) | (j << 8);
    bits = bits << 1 | (c - '0');
  }
  return (i << 16) | (j << 8) | bits;
}

// Settings gather in p until an addtile line commits them; whatever follows the last addtile is
// dropped. Bad lines only cause warnings, and the result is 1 in every case.
int terrain_read_tileinfo(terrain* t, stream* s) {
  pending_tile p;
  pending_defaults(&p);
  char* names[TERRAIN_MAX_TILE_TYPES] = {};
  t->tile_type_count = 0;
  char line[1024];
  // The first lines ahead, so that their tile images can be read together;
  // a longer file goes on from the stream.
  std::vector<std::string> lines;
  img_prepared ahead;
  while (lines.size() < 4096 && read_line(s, line, sizeof line)) lines.push_back(line);
  // Only the software method takes pixels from ahead; otherwise load_tile_texture goes through
  // tex_get.
  if (t->texture_method == TERRAIN_METHOD_SOFTWARE) {
    std::vector<char*> images;
    for (const std::string& l : lines) {
      // split_line writes into its buffer, so it gets a copy and the stored line stays whole for
      // the main loop.
      snprintf(line, sizeof line, "%s", l.c_str());
      char *key, *arg;
      if (split_line(line, &key, &arg) && !strcmp(key, "texture")) {
        // Built by the same function as in load_tile_texture, so the names prepared here equal the
        // ones asked for later.
        char* name = texture_data_name(arg);
        if (name) images.push_back(name);
      }
    }
    img_prepare(&ahead, images.data(), (int)images.size());
    for (char* name : images) free(name);
  }
  for (size_t n = 0; t->tile_type_count < TERRAIN_MAX_TILE_TYPES; n++) {
    if (n < lines.size())
      snprintf(line, sizeof line, "%s", lines[n].c_str());
    else if (!read_line(s, line, sizeof line))
      break;
    char *key, *arg;
    if (!split_line(line, &key, &arg)) continue;
    if (!strcmp(key, "texture")) {
      load_tile_texture(t, &p, arg, &ahead);
    } else if (!strcmp(key, "friction")) {
      float v[2];
      // Only accepted points advance the count, so a bad line doesn't use up one of the eight
      // places.
      if (p.friction_count >= 8) {
        msg_print("tileinfo warning: too many friction points\n");
      } else if (parse_floats(arg, v, 2) != 2) {
        msg_print("tileinfo warning: bad friction parameters\n");
      } else {
        p.friction[p.friction_count][0] = v[0] < 0 ? 0 : v[0];
        p.friction[p.friction_count][1] = v[1] < MIN_CURVE_SPEED ? MIN_CURVE_SPEED : v[1];
        p.friction_count++;
      }
    } else if (!strcmp(key, "roll_resist")) {
      float v[3];
      if (p.roll_count >= 8) {
        msg_print("tileinfo warning: too many roll_resist points\n");
      } else if (parse_floats(arg, v, 3) != 3) {
        msg_print("tileinfo warning: bad roll_resist parameters\n");
      } else {
        p.roll[p.roll_count][0] = v[0] < 0 ? 0 : v[0];
        p.roll[p.roll_count][1] = v[1] < 0 ? 0 : v[1];
        p.roll[p.roll_count][2] = v[2] < MIN_CURVE_SPEED ? MIN_CURVE_SPEED : v[2];
        p.roll_count++;
      }
    } else if (!strcmp(key, "roost")) {
      if (p.roost_count >= 4) {
        msg_print("tileinfo warning: too many roost types\n");
      } else {
        // Each roost line takes the next slot and starts from the defaults. The kind becomes 1
        // before the tokens are read, so that splash= can still raise it to 2; slots without a
        // line keep kind 0.
        roost_type* r = &p.roost[p.roost_count++];
        r->kind = 1;
        read_roost_line(r, arg);
      }
    } else if (!strcmp(key, "addtile")) {
      commit_tile(t, &p, names);
    } else {
      msg_printf("tileinfo warning: Unknown identifier '%.950s'\n", key);
    }
  }
  // Must wait until the loop is done, as each texture line may still take an image from it.
  img_drop_prepared(&ahead);
  free(p.name);
  finish_codes(t, names);
  return 1;
}

// Each line that isn't blank makes one type: a path, optionally preceded by friction and the two
// roll values. Returns the number of types, 0 for an empty list.
int terrain_read_texturelist(terrain* t, stream* s) {
  pending_tile p;
  pending_defaults(&p);
  char* names[TERRAIN_MAX_TILE_TYPES] = {};
  t->tile_type_count = 0;
  char line[1024];
  while (t->tile_type_count < TERRAIN_MAX_TILE_TYPES && read_line(s, line, sizeof line)) {
    // Files written on other systems end their lines with CR LF.
    line[strcspn(line, "\r\n")] = 0;
    const char* at = line;
    while (*at == ' ' || *at == '\t') at++;
    if (!*at) continue;
    float v[3];
    const char* path = line;
    float f = 1, a = 5, b = 15;
    if (parse_floats(line, v, 3) == 3) {
      // The path follows the three numbers and the white space after them.
      const char* rest = line;
      for (int k = 0; k < 3; k++) {
        char* end;
        strtod(rest, &end);
        rest = end;
      }
      // Numbers count only if a blank separates them from the path. "0.9 5 15 dirt.png" gives
      // three values and "dirt.png", but in "1 2 3.png" the third number ends at "png", so the
      // whole line is the path and the defaults hold.
      if (*rest == ' ' || *rest == '\t') {
        while (*rest == ' ' || *rest == '\t') rest++;
        path = rest;
        f = v[0] < 0 ? 0 : v[0];
        a = v[1] < 0 ? 0 : v[1];
        b = v[2] < 0 ? 0 : v[2];
      }
    }
    // All eight points get the same values. The point counts stay 0, so commit_tile sorts nothing
    // and the default speeds remain.
    for (int k = 0; k < 8; k++) {
      p.friction[k][0] = f;
      p.roll[k][0] = a;
      p.roll[k][1] = b;
    }
    // Set again for each line because commit_tile resets it; this format gives a type one roost
    // with default parameters.
    p.roost[0].kind = 1;
    load_tile_texture(t, &p, path, nullptr);
    if (!p.name) p.name = mem_strdup(tile_name_of(path));
    commit_tile(t, &p, names);
  }
  free(p.name);
  finish_codes(t, names);
  return t->tile_type_count;
}
