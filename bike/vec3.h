// Small single-precision vector helpers for the contact geometry.
#pragma once
#include <cmath>

namespace vec3 {

// Arithmetic on caller-owned float[3] arrays, with no state kept; the vector results are written
// through set, which takes its components by value, so the output array may also be an input.
inline void set(float o[3], float x, float y, float z) {
  o[0] = x;
  o[1] = y;
  o[2] = z;
}
inline void copy(float o[3], const float a[3]) { set(o, a[0], a[1], a[2]); }
inline void sub(float o[3], const float a[3], const float b[3]) { set(o, a[0] - b[0], a[1] - b[1], a[2] - b[2]); }
inline void add(float o[3], const float a[3], const float b[3]) { set(o, a[0] + b[0], a[1] + b[1], a[2] + b[2]); }
inline void scale(float o[3], const float a[3], float s) { set(o, a[0] * s, a[1] * s, a[2] * s); }
// o = a + b * s
inline void mad(float o[3], const float a[3], const float b[3], float s) {
  set(o, a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s);
}
inline float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross(float o[3], const float a[3], const float b[3]) {
  // Order matters: swapping a and b flips the sign. (1,0,0) with (0,1,0) gives (0,0,1).
  float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  set(o, x, y, z);
}
inline float length2(const float a[3]) { return dot(a, a); }
inline float length(const float a[3]) { return std::sqrt(dot(a, a)); }
inline float distance(const float a[3], const float b[3]) {
  float d[3];
  sub(d, a, b);
  return length(d);
}
// Scales to unit length; 0 (and a unchanged) when that is not possible.
inline int normalize(float a[3]) {
  float l = length(a);
  // Written as !(l > 0) so that a NaN length is refused along with zero. Large finite components
  // can fail too: 1e20 squared overflows a float, making the length infinite.
  if (!(l > 0) || !std::isfinite(l)) return 0;
  scale(a, a, 1.0f / l);
  return 1;
}
// Tests the components, not the length, so (1e20, 0, 0) passes.
inline int finite(const float a[3]) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

}  // namespace vec3
