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
// The points series of the starter tracks.
void gen_series(std::vector<gen_file>& out);
// Base-archive members of the start gate.
void gen_start_gate(std::vector<gen_file>& base);
// Base-archive members of the bikes: shapes and part models.
void gen_bike_data(std::vector<gen_file>& base);
// Base-archive members of the engine sounds.
void gen_engine_sounds(std::vector<gen_file>& base);
// Base-archive members of the decal images, under "decals/".
void gen_decal_images(std::vector<gen_file>& base);
// Base-archive members of the glyph sheets.
void gen_fonts(std::vector<gen_file>& base);
// Base-archive members of the HUD images.
void gen_hud_images(std::vector<gen_file>& base);
// The title picture, a loose file.
void gen_title_picture(std::vector<gen_file>& loose);
// The desktop icon from the title art at 48, 128 and 256 pixels, named as
// in an icon theme ("48x48/apps/gravelrun.png"); not game data.
void gen_desktop_icons(std::vector<gen_file>& out);
// The quarry track, whole: ground, course, lighting, objects and lines.
void gen_quarry(std::vector<gen_file>& out);

// ---- pieces every track is made of

namespace gen_lines {
struct course;
}

// The light a track's ground is baked with, as its "lighting" file gives it.
struct gen_light {
  float sun[3], sun_color[3], ambient[3], global_ambient[3];
};

// The ground's light colours and shadows, baked with the game's own code.
struct gen_baked {
  std::vector<uint8_t> light;   // N*N*3
  std::vector<uint8_t> shadow;  // N*N, 0 lit
};
gen_baked gen_bake(int size_exp, float spacing, const std::vector<float>& heights, bool shadows, const gen_light& light);
// "terrain.hf" with inline samples; min and max as the game reads them.
std::string gen_terrain_hf(int n, float spacing, const std::vector<float>& heights, float* min_out, float* max_out);
// The heights the game will see in that "terrain.hf".
std::vector<float> gen_quantised(const std::string& hf, int side, float min_h, float max_h);
// The shading, both forms, and the shadows of baked ground, under folder.
void gen_ground_light(std::vector<gen_file>& out, const std::string& folder, int side, const gen_baked& b);

// Deterministic noise: smooth value noise with a period of cell units.
uint32_t gen_hash32(uint32_t x, uint32_t y, uint32_t seed);
float gen_value_noise(float x, float y, float cell, uint32_t seed);
float gen_smoothstep(float a, float b, float x);

// How far in from Rabbit Hill's edge (x, z) lies in the measure its rim's
// banks follow: the banks stand at fixed values of it, wandering a little.
float gen_rabbithill_rim_reach(float x, float z);

// The course's timing gates: a 40-slot start gate and its checkpoints.
void gen_timing_gates(std::vector<gen_file>& out, const std::string& folder, const gen_lines::course& c,
                      const gen_field& ground);
// The "flaggers" file: the starter and the lap flagger at the finish line,
// a gate flagger before each of gates.
std::string gen_course_flaggers(const gen_lines::course& c, const std::vector<int>& gates);
// The HUD's track map of a field of that side in feet, from the ground of
// the track folder already among out.
std::string gen_map_picture(const std::vector<gen_file>& out, const std::string& folder, const gen_lines::course& c,
                            float world);
