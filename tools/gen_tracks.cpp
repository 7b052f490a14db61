// The starter tracks.
#include <cmath>

#include "tools/datagen.h"

// "terrain.hf" with inline 16-bit samples: "%d %f %f %f" then ':' and N*N
// little-endian samples, row by row along z.
static std::string gen_terrain_hf(int n, float spacing, float min_h, float max_h, float (*height)(float x, float z)) {
  int side = (1 << (n + 1)) + 1;
  char head[128];
  snprintf(head, sizeof head, "%d %f %f %f:", n, spacing, min_h, max_h);
  std::string out = head;
  for (int j = 0; j < side; j++)
    for (int i = 0; i < side; i++) {
      float h = height(i * spacing, j * spacing);
      float t = (h - min_h) / (max_h - min_h);
      if (t < 0) t = 0;
      if (t > 1) t = 1;
      unsigned v = (unsigned)(t * 65535.0f + 0.5f);
      out += (char)(v & 0xff);
      out += (char)(v >> 8);
    }
  return out;
}

static float rabbithill_height(float x, float z) {
  // A rolling field with one hill; the track features come with the track work.
  float dx = x - 300.0f, dz = z - 300.0f;
  return 10.0f + 25.0f * std::exp(-(dx * dx + dz * dz) / (2.0f * 120.0f * 120.0f)) +
         2.0f * std::sin(x * 0.02f) * std::cos(z * 0.015f);
}

static float flats_height(float x, float z) { return 5.0f + 0.01f * x + 0.0f * z; }

void gen_tracks(std::vector<gen_file>& out) {
  out.push_back({"rabbithill/terrain.hf", gen_terrain_hf(7, 3.0f, 0.0f, 50.0f, rabbithill_height)});
  out.push_back({"rabbithill/desc", "Rabbit Hill\nThe starter track.\n"});
  out.push_back({"flats/terrain.hf", gen_terrain_hf(6, 4.0f, 0.0f, 20.0f, flats_height)});
  out.push_back({"flats/desc", "Flats\nA small flat test track.\n"});
}
