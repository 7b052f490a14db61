// The data index over a ".saf" archive, and every member it lists read
// through its stream (plain and gzip members).
#include <cstdint>

#include "core/vfs.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch(true);
  fuzz::write(dir + "/data/fuzz.saf", data, size);
  vfs_forget();
  vfs_build_index();
  int opened = 0;
  for (const char* const* name = vfs_file_names(); *name && opened < 64; name++, opened++) {
    std::string at = std::string("@") + *name;
    stream* s = vfs_open(at.c_str(), "rb");
    if (!s) continue;
    char buffer[4096];
    vfs_length(s);
    while (vfs_read(s, buffer, sizeof buffer) > 0) {
    }
    vfs_close(s);
  }
  return 0;
}
