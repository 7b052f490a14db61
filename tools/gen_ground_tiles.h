// Ground tile textures (dirt, grass and the blends between them) and
// decals (tyre marks, painted lines, stains) for the starter tracks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/datagen.h"

// Side of every tile texture, in pixels.
constexpr int GEN_TILE_SIDE = 256;

// Tileable textures as PNG: packed dirt with ruts and stones, grass, and
// dirt with grass in the corners whose bits are set (8 low x low z, 4 high
// x low z, 2 low x high z, 1 high x high z; image rows run along z).
std::string gen_tiles_dirt(uint32_t variant);
std::string gen_tiles_grass(uint32_t variant);
std::string gen_tiles_blend(int grass_bits);

// Writes the eighteen dirt and grass textures into folder and appends
// their tile types to tileinfo: 0 dirt, 1 grass, 2 and 3 their variants,
// then the blends for grass corner bits 1..14, each blend with dirt_info.
void gen_tiles_dirt_and_grass(std::vector<gen_file>& out, const std::string& folder, const char* dirt_info,
                              const char* grass_info, std::string* tileinfo);
// The type of a map tile with those grass corner bits; alt picks the variant
// of a plain dirt or grass tile.
int gen_tiles_type(int grass_bits, bool alt);

// Other grounds made the way the dirt is: broad patches between two
// colours, clods and grain shading them, pebbles lying on them.
struct gen_tile_look {
  float low[3], high[3];  // the broad patches' colours
  int patch;              // their largest noise cell, pixels
  float clods, grain;     // shading by 8-pixel clods and by single pixels
  int stones;
  uint32_t seed;
};
std::string gen_tiles_ground(const gen_tile_look& look, uint32_t variant);
// first with second in the corners whose bits are set, along a ragged edge.
std::string gen_tiles_ground_blend(const gen_tile_look& first, const gen_tile_look& second, int bits);

// One record of a track's "decals" file: centre (feet), angle, size (the
// image's height on the ground, feet, along (sin a, cos a)), aspect (its
// width over its height), image data name.
struct gen_decal {
  float x, z, angle, size, aspect;
  std::string image;
};

// Tyre marks along a path of points (feet), decals of `length` feet laid
// end over end with a little wander.
void gen_decal_tyre_marks(std::vector<gen_decal>& out, const std::vector<float>& path_xz, float length,
                          uint32_t seed);
// A painted line from (x0, z0) to (x1, z1), width feet across.
void gen_decal_line(std::vector<gen_decal>& out, float x0, float z0, float x1, float z1, float width);
// An oil stain (kind 0) or a splash of wet mud (kind 1).
void gen_decal_stain(std::vector<gen_decal>& out, float x, float z, float size, float angle, int kind);
// The "decals" file of a track folder.
gen_file gen_decals_file(const std::string& folder, const std::vector<gen_decal>& decals);
