// The ground-texture composition.
#include "track/ground_texture.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

int mmx_available = 0;

int ground_detect_mmx() {
  mmx_available = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) mmx_available = (d >> 23) & 1;
#endif
  return mmx_available;
}
