// The tile types ("tileinfo") and the tile texture list ("texturelist")
// read from their streams into a fresh terrain record; the first byte
// picks the reader.
#include <cstdint>

#include "core/vfs.h"
#include "track/terrain.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  if (size < 1) return 0;
  const std::string path = dir + "/tiles";
  fuzz::write(path, data + 1, size - 1);
  stream* s = vfs_open(path.c_str(), "rb");
  if (!s) return 0;
  static terrain t;
  terrain_reset(&t);
  if (data[0] & 1) terrain_read_tileinfo(&t, s);
  else terrain_read_texturelist(&t, s);
  vfs_close(s);
  terrain_free(&t);
  return 0;
}
