// A gzip stream (one or more members) read through the data streams, in
// blocks, by lines and byte by byte.
#include <cstdint>

#include "core/vfs.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch(true);
  fuzz::write(dir + "/in.gz", data, size);
  // Opening the name without ".gz" finds the compressed file.
  const std::string name = dir + "/in";
  for (int how = 0; how < 3; how++) {
    stream* s = vfs_open(name.c_str(), "rb");
    if (!s) return 0;
    char buffer[1500];
    if (how == 0)
      while (vfs_read(s, buffer, sizeof buffer) > 0) {
      }
    else if (how == 1)
      while (vfs_gets(s, buffer, 100)) {
      }
    else
      while (vfs_getc(s) >= 0) {
      }
    vfs_seek(s, 0);
    vfs_close(s);
  }
  return 0;
}
