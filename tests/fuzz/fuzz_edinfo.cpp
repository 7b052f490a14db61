// The editor's "edinfo" ramps read into the editor state, the last one's
// profile graph laid out as Gradient Edit draws it, then written back (the
// writer sees whatever the reader let through) and freed.
#include <cstdint>
#include <vector>

#include "editor/editor_state.h"
#include "track/track.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  current_track = "fuzzedtrack";
  fuzz::write(fuzz::home() + "fuzzedtrack/edinfo", data, size);
  editor_read_edinfo();
  std::vector<gradient_point> outline;
  std::vector<float> grid;
  editor_profile_outline(&outline);
  editor_profile_grid(-1e30f, 1e30f, &grid);
  save_edinfo();
  editor_free_gradients();
  current_track = nullptr;
  return 0;
}
