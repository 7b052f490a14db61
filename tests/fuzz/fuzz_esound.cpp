// The engine-sound files: a ".braap" description or a "SOUNDTABLE" file,
// picked by the first byte.
#include <cstdint>

#include "game/esound.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  if (size < 1) return 0;
  fuzz::write(fuzz::home() + "fuzz.snd", data + 1, size - 1);
  if (data[0] & 1) {
    static engine_sound_params p;
    p = *esound_builtin("250");
    esound_read_braap(&p, "@fuzz.snd");
  } else {
    esound_load_table("@fuzz.snd");
    esound_free_tables();
  }
  return 0;
}
