// The scanf dialect of the data streams: the conversions the readers use,
// in an order the input picks, until the stream ends or stops matching.
#include <cstdint>

#include "core/vfs.h"
#include "tests/fuzz/fuzz_support.h"

// The first byte seeds the order of the formats and the rest is the text they read; the values
// stored are never looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch(true);
  if (size < 1) return 0;
  fuzz::write(dir + "/in.txt", data + 1, size - 1);
  stream* s = vfs_open((dir + "/in.txt").c_str(), "rb");
  if (!s) return 0;
  unsigned pick = data[0];
  int i = 0;
  float f;
  double d;
  unsigned u;
  // The widths 15 and 255 in the formats leave room for the terminating zero.
  char word[16], line[256], c;
  // A first byte of 0 makes pick 0, 1, 6, 31, so cases 0, 1, 6 and 7 run first.
  for (int step = 0; step < 512; step++, pick = pick * 5 + 1) {
    int r;
    switch (pick % 12) {
      case 0: r = vfs_scanf(s, "%d", &i); break;
      case 1: r = vfs_scanf(s, "%f", &f); break;
      case 2: r = vfs_scanf(s, "%15s", word); break;
      case 3: r = vfs_scanf(s, " %1[#]%*[^\n]", word); break;
      case 4: r = vfs_scanf(s, "%x", &u); break;
      case 5: r = vfs_scanf(s, "%c", &c); break;
      case 6: r = vfs_scanf(s, "%255[^\n]", line); break;
      case 7: r = vfs_scanf(s, "%lf", &d); break;
      case 8: r = vfs_scanf(s, " %d %f %f %15s", &i, &f, &f, word); break;
      case 9: r = vfs_scanf(s, "%3d%n", &i, &i); break;
      case 10: r = vfs_scanf(s, "%u", &u); break;
      default: r = vfs_scanf(s, " %255[^,],%f", line, &f); break;
    }
    if (r < 0) break;
    // After a failed match one byte is dropped, so that the next format does not stall on the same
    // text.
    if (r == 0 && vfs_getc(s) < 0) break;
  }
  vfs_close(s);
  return 0;
}
