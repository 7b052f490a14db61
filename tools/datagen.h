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
