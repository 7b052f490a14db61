// A replay: its header and riders, then its records as playback reads them.
#include <cstdint>

#include "bike/snapshot.h"
#include "core/vfs.h"
#include "game/replay.h"
#include "tests/fuzz/fuzz_support.h"

// Puts the input through a scratch file, since the header reader takes a stream. The version found
// in the header sets the record size and the decoding; decoded states are discarded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  const std::string path = dir + "/in.kvdemo";
  fuzz::write(path, data, size);
  stream* s = vfs_open(path.c_str(), "rb");
  if (!s) return 0;
  static replay_header h;
  if (replay_read_header(s, path.c_str(), &h)) {
    const int record = bike_snapshot_size(h.version);
    bike_snapshot_ranges ranges = {1024, -64, 0.3, 0.3};
    uint8_t bytes[BIKE_SNAPSHOT_BYTES];
    // A short read ends the loop, so a cut-off last record is never decoded.
    for (int n = 0; record > 0 && n < 256 && vfs_read(s, bytes, record) == record; n++) {
      bike_snapshot_state state;
      bike_snapshot_decode(bytes, h.version, &ranges, &state);
    }
  }
  vfs_close(s);
  return 0;
}
