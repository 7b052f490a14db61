// Rabbit Hill's riding lines for the three robot skills, so that robots
// have lines to ride before anyone has taught them better ones.
#include "tools/gen_lines.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/datagen.h"

void gen_riding_lines(std::vector<gen_file>& out) {
  const gen_field g = gen_read_field(out, "rabbithill/terrain.hf");
  auto height = [&g](float x, float z) { return g.height(x, z); };
  for (int k = 0; k < 3; k++)
    out.push_back({std::string("rabbithill/") + gen_lines::FILE_NAMES[k], gen_lines::file_text(gen_lines::rabbithill(), gen_lines::PACES[k], height)});
}
