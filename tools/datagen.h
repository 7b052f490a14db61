// The starter-data generator: everything the game needs to start, made
// from code so that the same sources give the same bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct gen_file {
  std::string name;  // relative to the data folder, "/" between levels
  std::string bytes;
};

// A generated height field read back from its inline samples.
struct gen_field {
  int side = 0;
  float spacing = 1, min_h = 0, max_h = 0;
  std::vector<uint16_t> samples;
  // Height of the nearest sample; 0 without a field.
  float height(float x, float z) const;
};
// The field of the generated "terrain.hf" of that name among out.
gen_field gen_read_field(const std::vector<gen_file>& out, const std::string& name);

// Writes one file under the output folder, creating folders on the way.
bool gen_write(const std::string& root, const std::string& name, const std::string& bytes);
// A ".saf" archive of the given members, in this order.
std::string gen_saf(const std::vector<gen_file>& members);

// Members of the base archive "zzzz.saf".
void gen_base_members(std::vector<gen_file>& out);
// Loose track folders: the ground.
void gen_tracks(std::vector<gen_file>& out);
// Loose track folders: timing gates, lighting, sky and track objects.
void gen_course(std::vector<gen_file>& out);
// Riding lines of the starter tracks (reads their ground from out).
void gen_riding_lines(std::vector<gen_file>& out);
// Base-archive members of the start gate.
void gen_start_gate(std::vector<gen_file>& base);
// Base-archive members of the bikes: shapes and part models.
void gen_bike_data(std::vector<gen_file>& base);
// Base-archive members of the engine sounds.
void gen_engine_sounds(std::vector<gen_file>& base);
// The quarry track, whole: ground, course, lighting, objects and lines.
void gen_quarry(std::vector<gen_file>& out);

// ---- pieces every track is made of

namespace gen_lines {
struct course;
}

// A track's light and sky: the ground is baked with the same sun.
struct gen_sky {
  float sun[3], sun_color[3], ambient[3], global_ambient[3];
  float fog[3], fog_density;
  float horizon[3], zenith[3];  // sky colours, 0..255
};

// The ground's light colours and shadows, baked with the game's own code.
struct gen_baked {
  std::vector<uint8_t> light;   // N*N*3
  std::vector<uint8_t> shadow;  // N*N, 0 lit
};
gen_baked gen_bake(int size_exp, float spacing, const std::vector<float>& heights, bool shadows, const gen_sky& sky);
// "terrain.hf" with inline samples; min and max as the game reads them.
std::string gen_terrain_hf(int n, float spacing, const std::vector<float>& heights, float* min_out, float* max_out);
// The heights the game will see in that "terrain.hf".
std::vector<float> gen_quantised(const std::string& hf, int side, float min_h, float max_h);
// The shading, both forms, and the shadows of baked ground, under folder.
void gen_ground_light(std::vector<gen_file>& out, const std::string& folder, int side, const gen_baked& b);

// A ground's look: base colour, noise amplitude and seed.
struct gen_ground {
  int r, g, b;
  int spread;
  uint32_t seed;
};
// A tileable ground texture, and one of first with second in the corners
// whose bits are set (8 low x low z, 4 high x low z, 2 low x high z, 1 high
// x high z).
std::string gen_ground_texture(const gen_ground& look, uint32_t variant);
std::string gen_ground_transition(const gen_ground& first, const gen_ground& second, int bits);

// Deterministic noise: smooth value noise with a period of cell units.
uint32_t gen_hash32(uint32_t x, uint32_t y, uint32_t seed);
float gen_value_noise(float x, float y, float cell, uint32_t seed);
float gen_smoothstep(float a, float b, float x);

// The course's timing gates: a 40-slot start gate and its checkpoints.
void gen_timing_gates(std::vector<gen_file>& out, const std::string& folder, const gen_lines::course& c,
                      const gen_field& ground);
// Rabbit Hill's sun and sky: its lighting file and its baked ground.
extern const gen_sky RABBITHILL_SKY;
// "lighting" with its sky faces and sun flare.
void gen_lighting(std::vector<gen_file>& out, const std::string& folder, const gen_sky& sky);
// The starter, the lap flagger and a flagger before each of gates.
void gen_flaggers(std::vector<gen_file>& out, const std::string& folder, const gen_lines::course& c,
                  const std::vector<int>& gates);

// Pictures: sky faces, a glow, billboards (RGBA PNG), the HUD map.
std::string gen_png_rgba(int w, int h, const std::vector<uint8_t>& px);
std::string gen_sky_face(const gen_sky& sky, bool up);
std::string gen_glow(int side);
std::string gen_tree_picture();
std::string gen_flag_picture();
std::string gen_flagger_picture(int pose, uint8_t r, uint8_t g, uint8_t b);
std::string gen_map_picture(const gen_lines::course& c, float world);

// Models (".qm" version 1) and collision shapes (".shp").
struct gen_mesh {
  std::vector<float> verts;  // 8 per vertex: position, normal, u, v
  std::vector<int> tris;
  // An axis-aligned box from lo to hi with each face's texture spread 0..1.
  void box(float x0, float y0, float z0, float x1, float y1, float z1) {
    const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    for (int axis = 0; axis < 3; axis++)
      for (int side = 0; side < 2; side++) {
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        const int base = (int)(verts.size() / 8);
        for (int c = 0; c < 4; c++) {
          float p[3];
          p[axis] = side ? hi[axis] : lo[axis];
          const int ua = c == 1 || c == 2, ub = c >= 2;
          p[a] = ua ? hi[a] : lo[a];
          p[b] = ub ? hi[b] : lo[b];
          float n[3] = {0, 0, 0};
          n[axis] = side ? 1.0f : -1.0f;
          verts.insert(verts.end(), {p[0], p[1], p[2], n[0], n[1], n[2], (float)ua, (float)ub});
        }
        // Wound counter-clockwise seen from outside.
        if (side)
          tris.insert(tris.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        else
          tris.insert(tris.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
      }
  }
};
struct gen_sphere {
  float x, y, z, radius;
};
std::string gen_qm_text(const gen_mesh& m, float shininess, float specular);
std::string gen_shp_text(const std::vector<gen_sphere>& spheres, float friction, float stiffness, float damping);
// A small noisy texture of one colour.
std::string gen_texture_ppm(uint8_t r, uint8_t g, uint8_t b, uint32_t seed);
// printf of up to three numbers into a string.
std::string gen_fmt(const char* format, double a, double b, double c);
