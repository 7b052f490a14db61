// The timing gates of the starter track replaced by the input.
#include <cstdint>

#include "tests/fuzz/fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_world();
  const std::string path = fuzz::track_file("fuzz_gates");
  fuzz::write(path, data, size);
  // Start-gate statues of the last run go with their objects.
  track_free_objects();
  track_create_object_arrays();
  track_load_timing_gates(path.c_str());
  return 0;
}
