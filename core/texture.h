// The texture and image caches.
#pragma once
#include <cstdint>

typedef uint32_t texture_id;  // OpenGL texture name; 0 = none

texture_id tex_get(const char* file_name);
