// A track's "lighting" file: sun, fog, sky and lens flares.
#include <cstdint>

#include "tests/fuzz/fuzz_world.h"
#include "track/lighting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_world();
  const std::string path = fuzz::track_file("fuzz_lighting");
  fuzz::write(path, data, size);
  track_load_lighting(path.c_str());
  return 0;
}
