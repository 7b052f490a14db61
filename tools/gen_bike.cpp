// The bikes' shapes in the base archive: sets of spheres in each body's
// own frame (y up, x to the rider's right, forward is -z), in the ".shp"
// text form: the count, then per sphere the centre, the radius, the
// friction, the stiffness and the damping.
#include <cmath>
#include <cstdio>

#include "tools/datagen.h"

namespace {

struct sphere {
  float x, y, z, radius;
};

const float FRICTION = 0.6f, STIFFNESS = 10000, DAMPING = 500;

std::string shp(const std::vector<sphere>& spheres) {
  std::string out = std::to_string(spheres.size()) + "\n";
  for (const sphere& s : spheres) {
    char line[200];
    snprintf(line, sizeof line, "%f %f %f %f %f %f %f\n", s.x, s.y, s.z, s.radius, FRICTION, STIFFNESS, DAMPING);
    out += line;
  }
  return out;
}

// A ring about the x axis standing in for a tyre.
std::vector<sphere> ring(float major, float tyre, int count) {
  std::vector<sphere> out;
  for (int k = 0; k < count; k++) {
    float a = (float)k * 6.2831853f / (float)count;
    // Round to 1/1024 ft so the text is the same on every machine.
    float y = std::round(major * std::cos(a) * 1024) / 1024, z = std::round(major * std::sin(a) * 1024) / 1024;
    out.push_back({0, y, z, tyre});
  }
  return out;
}

}  // namespace

// tools/gen_models.cpp: the part models and textures.
void gen_model_data(std::vector<gen_file>& base);

void gen_bike_data(std::vector<gen_file>& base) {
  base.push_back({"generic_frame.shp", shp({{0, -0.3f, 0, 0.6f},
                                            {0, 0.5f, -0.6f, 0.45f},
                                            {0, 0.6f, 0.7f, 0.4f},
                                            {0, 0.5f, 1.5f, 0.35f}})});
  base.push_back({"generic_fork_upper.shp", shp({{-0.9f, 1.1f, 0.7f, 0.2f},
                                                 {0.9f, 1.1f, 0.7f, 0.2f},
                                                 {0, 0.9f, 0.6f, 0.25f},
                                                 {0, 0.3f, 0.2f, 0.3f}})});
  base.push_back({"generic_fork_lower.shp", shp({{-0.42f, 0, 0, 0.15f}, {0.42f, 0, 0, 0.15f}})});
  base.push_back({"generic_swingarm.shp", shp({{-0.25f, 0, 0, 0.18f},
                                               {0.25f, 0, 0, 0.18f},
                                               {-0.25f, -0.15f, 0.6f, 0.15f},
                                               {0.25f, -0.15f, 0.6f, 0.15f}})});
  base.push_back({"front_wheel.shp", shp(ring(0.8333333f, 0.3333333f, 8))});
  base.push_back({"rear_wheel.shp", shp(ring(0.75f, 0.3333333f, 8))});
  base.push_back({"generic_rider.shp", shp({{0, 0.81f, -0.94f, 0.4f}, {0, 0.2f, -0.3f, 0.55f}, {0, -0.5f, 0.6f, 0.5f}})});
  gen_model_data(base);
}
