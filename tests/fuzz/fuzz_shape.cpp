// A collision shape file read through the shape cache, which is emptied
// after each run so that the next run reads anew.
#include <cstdint>
#include <cstdlib>

#include "bike/shapes.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  const std::string path = dir + "/in.shp";
  fuzz::write(path, data, size);
  shape_free_instance(shape_new_instance(path.c_str()));
  shape_purge();
  return 0;
}
