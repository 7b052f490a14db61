// A terrain folder: "terrain.hf", "terrain.png", "texturelist", "tilemap",
// "tileinfo", the shading and shadow images and the tile textures, loaded
// with the software texture method.
#include <cstdint>

#include "track/terrain.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  const std::string folder = dir + "/terrain";
  fuzz::write_folder(folder, fuzz::split(data, size));
  static terrain t;
  terrain_reset(&t);
  terrain_load(&t, folder.c_str(), TERRAIN_METHOD_SOFTWARE);
  terrain_free(&t);
  return 0;
}
