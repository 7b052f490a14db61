// The whole track load of a folder made from the input: terrain, tiles,
// timing gates, objects, lighting and shapes, then freed again.
#include <cstdint>

#include "tests/fuzz/fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  static char* folders[1] = {(char*)"fuzztrack"};
  static char* long_names[1] = {(char*)"Fuzz track"};
  fuzz::write_folder(fuzz::home() + "fuzztrack", fuzz::split(data, size));
  track_folders = folders;
  track_long_names = long_names;
  track_count = 1;
  current_track = folders[0];
  if (track_load()) track_free();
  return 0;
}
