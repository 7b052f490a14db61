// The image readers: PNG (colour and 16-bit grey), PPM, PGM and Q6/Q7,
// through their dispatchers; the first byte picks the reader.
#include <cstdint>
#include <cstdlib>

#include "core/image.h"
#include "core/vfs.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch(true);
  if (size < 1) return 0;
  const std::string path = dir + "/in.img";
  fuzz::write(path, data + 1, size - 1);
  uint8_t* pixels = nullptr;
  uint16_t* samples = nullptr;
  int w = 0, h = 0, channels = 0;
  switch (data[0] % 5) {
    case 0:
      if (img_read_png(path.c_str(), &pixels, &w, &h, &channels)) free(pixels);
      break;
    case 1:
      if (img_read_png_grey16(path.c_str(), &samples, &w, &h)) free(samples);
      break;
    case 2:
      if (img_read_rgba(path.c_str(), &pixels, &w, &h)) free(pixels);
      break;
    default: {
      stream* s = vfs_open(path.c_str(), "rb");
      if (!s) break;
      int ok = data[0] % 5 == 3 ? img_read_rgb(s, &pixels, &w, &h) : img_read_pgm(s, &pixels, &w, &h);
      if (ok) free(pixels);
      vfs_close(s);
    }
  }
  return 0;
}
