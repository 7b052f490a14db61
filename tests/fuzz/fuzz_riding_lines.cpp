// A riding-lines file of the starter track, loaded into its line table.
#include <cstdint>

#include "game/riding_lines_file.h"
#include "tests/fuzz/fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_world();
  fuzz::write(fuzz::track_file("fuzz_lines"), data, size);
  riding_lines_load("fuzz_lines");
  return 0;
}
