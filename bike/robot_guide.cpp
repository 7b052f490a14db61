// The guide point. Until the robot's path planning exists there is no point
// to give, and callers skip whatever would head for one.
#include "bike/robot_guide.h"

int robot_guide_point(const bike* b, float out[3], int segment_offset) {
  (void)b, (void)out, (void)segment_offset;
  return 0;
}
