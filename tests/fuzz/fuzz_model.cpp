// A model file (both forms, plain or gzip) read and freed.
#include <cstdint>

#include "core/model.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  const std::string path = dir + "/in.qm";
  fuzz::write(path, data, size);
  model_free(model_read_file(path.c_str()));
  return 0;
}
