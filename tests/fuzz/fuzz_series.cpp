// A points series file read, ranked and freed.
#include <cstdint>

#include "game/race.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  fuzz::write(fuzz::home() + "fuzz.series", data, size);
  static points_series s;
  if (race_read_series("fuzz.series", &s)) race_rank_series(&s);
  race_free_series(&s);
  return 0;
}
