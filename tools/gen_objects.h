// Trackside objects any starter track can place: trees, banners, hay
// bales, a water tower, flaggers, and the sun in a track's sky with its
// lens flare. The pictures and models live once in the base archive
// (gen_object_art); a track's "billboards", "statues", "flaggers" and
// "lighting" files are built from the lines these functions return.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/datagen.h"

enum gen_tree_kind { GEN_TREE_PINE, GEN_TREE_OAK, GEN_TREE_POPLAR, GEN_TREE_BIRCH, GEN_TREE_KINDS };
enum { GEN_BANNER_DESIGNS = 4 };

// Base-archive members: tree, banner and flagger pictures, the hay bale
// and water tower models with their maps and shapes, the flare elements,
// and the roost clod.
void gen_object_art(std::vector<gen_file>& base);
// A track folder's round bale wall: model, pictures and shape. Only a
// track that has one carries it, which keeps the base archive within the
// first mebibyte its digest covers.
void gen_bale_wall_art(std::vector<gen_file>& out, const std::string& folder);

// Appends one ".qm" material chunk: 8 floats a vertex (position, normal,
// u, v with v upright) and 3 indices a triangle.
void gen_qm_chunk(std::string* out, const std::vector<float>& verts, const std::vector<int>& tris, float shininess,
                  float alpha, float specular);

// ---- "billboards" lines
// Feet of the tallest tree of a kind; a belt's trees are smaller.
float gen_tree_tallest(int kind);
// One tree standing on the ground at (x, z), height in feet.
std::string gen_tree_line(float x, float z, int kind, float height);
// count trees scattered over the rectangle (x0, z0)-(x1, z1), kinds and
// sizes mixed, each where clear(x, z) allows it; the same seed gives the
// same trees.
std::string gen_tree_belt(float x0, float z0, float x1, float z1, int count, uint32_t seed,
                          const std::function<bool(float x, float z)>& clear);
// Banners on posts every spacing feet from (x0, z0) to (x1, z1), the
// designs taking turns from first_design.
std::string gen_banner_row(float x0, float z0, float x1, float z1, float spacing, int first_design);

// ---- "statues" lines
// A straw bale 4 ft long, 2 ft wide and high, its long side along heading
// (radians, the track's statue heading); it collides.
std::string gen_hay_bale_line(float x, float z, float heading);
// A run of three round bales 12 ft long, 5 ft high, its length along
// heading (radians; the track's statue heading of a statue whose x axis
// the run follows), stood level; a crash barrier that collides. Its model,
// maps and shape are the track folder's (gen_bale_wall_art).
std::string gen_bale_wall_line(const std::string& folder, float x, float z, float heading);
// A steel water tower 26 ft tall, out of reach of the riders: no shape.
std::string gen_water_tower_line(float x, float z, float heading);

// ---- the "flaggers" file
struct gen_gate_flagger {
  float x, z;
  int checkpoints[4];  // -1 none
};
// The starter walks from (start x, z) to (end x, z) over duration seconds
// once the gate has dropped; the lap flagger stands at (lap x, z); the
// gate flaggers wave when a rider's next gate is one of theirs.
std::string gen_flaggers_text(const float start[2], const float end[2], float duration, const float lap[2],
                              const std::vector<gen_gate_flagger>& gates);

// ---- sky and sun
// The five sky faces and the environment map of a track folder, with the
// sun's disc toward sun (need not be unit length): "<folder>/sky-n.ppm" ...
void gen_sky(std::vector<gen_file>& out, const std::string& folder, const float sun[3]);
// "lighting" lines of the sun's lens flare toward sun.
std::string gen_sun_flare_lines(const float sun[3]);
