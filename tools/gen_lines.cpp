// Rabbit Hill's riding lines for the three robot skills, so that robots
// have lines to ride before anyone has taught them better ones.
#include "tools/gen_lines.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/datagen.h"

namespace {

// The ground as the generated height field holds it (nearest sample).
struct ground {
  int side = 0;
  float spacing = 1, min_h = 0, max_h = 0;
  std::vector<uint16_t> samples;
  float height(float x, float z) const {
    if (!side) return 0;
    int i = (int)std::lround(x / spacing), j = (int)std::lround(z / spacing);
    i = i < 0 ? 0 : (i >= side ? side - 1 : i);
    j = j < 0 ? 0 : (j >= side ? side - 1 : j);
    return min_h + (float)samples[(size_t)j * side + i] * (max_h - min_h) / 65535.0f;
  }
};

ground read_ground(const std::vector<gen_file>& out, const std::string& name) {
  ground f;
  for (const gen_file& g : out) {
    if (g.name != name) continue;
    int n;
    if (sscanf(g.bytes.c_str(), "%d %f %f %f", &n, &f.spacing, &f.min_h, &f.max_h) != 4 || n < 0 || n > 12) break;
    size_t colon = g.bytes.find(':');
    const int side = (1 << (n + 1)) + 1;
    if (colon == std::string::npos || g.bytes.size() < colon + 1 + (size_t)side * side * 2) break;
    f.samples.resize((size_t)side * side);
    for (size_t k = 0; k < f.samples.size(); k++)
      f.samples[k] = (uint16_t)((uint8_t)g.bytes[colon + 1 + 2 * k] | (uint8_t)g.bytes[colon + 2 + 2 * k] << 8);
    f.side = side;
  }
  return f;
}

}  // namespace

void gen_riding_lines(std::vector<gen_file>& out) {
  const ground g = read_ground(out, "rabbithill/terrain.hf");
  auto height = [&g](float x, float z) { return g.height(x, z); };
  for (int k = 0; k < 3; k++)
    out.push_back({std::string("rabbithill/") + gen_lines::FILE_NAMES[k], gen_lines::file_text(gen_lines::PACES[k], height)});
}
