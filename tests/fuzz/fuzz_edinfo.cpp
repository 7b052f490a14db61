// The editor's "edinfo" ramps read into the editor state, then written back
// (the writer sees whatever the reader let through) and freed.
#include <cstdint>

#include "editor/editor_state.h"
#include "track/track.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  current_track = "fuzzedtrack";
  fuzz::write(fuzz::home() + "fuzzedtrack/edinfo", data, size);
  editor_read_edinfo();
  save_edinfo();
  editor_free_gradients();
  current_track = nullptr;
  return 0;
}
