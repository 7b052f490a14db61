// The track objects of the starter track: "flaggers", "billboards" and
// "statues" replaced by the files of the input, read into fresh arrays
// and placed in the object grid.
#include <cstdint>

#include "tests/fuzz/fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::start_world();
  static const char* const files[] = {"flaggers", "billboards", "statues"};
  std::vector<fuzz::file> given = fuzz::split(data, size, {files[0], files[1], files[2]});
  // An object file the input lacks is an empty one, not the starter's.
  for (const char* f : files) {
    std::string bytes;
    for (const fuzz::file& g : given)
      if (g.name == f) bytes = g.bytes;
    fuzz::write(fuzz::track_file(f), bytes);
  }
  track_free_objects();
  track_free_course();
  track_create_object_arrays();
  track_reset_flaggers();
  track_read_flaggers();
  track_read_billboards();
  track_read_statues();
  track_rebuild_object_grid();
  return 0;
}
