// The texture cache.
#include "core/texture.h"

// The cache is not built yet: no texture can be loaded.
texture_id tex_get(const char* file_name) {
  (void)file_name;
  return 0;
}
