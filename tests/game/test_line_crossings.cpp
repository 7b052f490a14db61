// Which riding lines cross which: the ground-plane crossing test against
// exact integer arithmetic, and the grid search against the plain test of
// every pair of segments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "bike/riding_line.h"
#include "game/race.h"

namespace {

// Coordinates as integers in units of 2^-30 ft: exact for the floats of
// these tests (below 2^20 in size, and 0 or at least 2^-7).
__int128 fixed(float v) {
  double scaled = std::ldexp((double)v, 30);
  EXPECT_EQ(scaled, std::floor(scaled)) << v;
  return (__int128)scaled;
}

// n . (p - a) < 0 with n = (a.z - b.z, b.x - a.x), in integers.
int oracle_below(const float a[3], const float b[3], const float p[3]) {
  __int128 nx = fixed(a[2]) - fixed(b[2]), nz = fixed(b[0]) - fixed(a[0]);
  __int128 s = nx * (fixed(p[0]) - fixed(a[0])) + nz * (fixed(p[2]) - fixed(a[2]));
  return s < 0;
}

int oracle_cross(const float a[3], const float b[3], const float c[3], const float d[3]) {
  return oracle_below(a, b, c) != oracle_below(a, b, d);
}

// The test as single-precision arithmetic gives it.
int float_cross(const float a[3], const float b[3], const float c[3], const float d[3]) {
  float nx = a[2] - b[2], nz = b[0] - a[0];
  float sc = nx * (c[0] - a[0]) + nz * (c[2] - a[2]);
  float sd = nx * (d[0] - b[0]) + nz * (d[2] - b[2]);
  return (sc < 0) != (sd < 0);
}

using cross_fn = int (*)(const float*, const float*, const float*, const float*);

// Every segment of a against every segment of b, both ways round.
int plain_lines_cross(const riding_line& a, const riding_line& b, cross_fn cross) {
  for (int i = 0; i + 1 < a.point_count; i++) {
    const float a1[3] = {a.points[i].x, 0, a.points[i].z}, a2[3] = {a.points[i + 1].x, 0, a.points[i + 1].z};
    for (int j = 0; j + 1 < b.point_count; j++) {
      const float b1[3] = {b.points[j].x, 0, b.points[j].z}, b2[3] = {b.points[j + 1].x, 0, b.points[j + 1].z};
      if (cross(a1, a2, b1, b2) && cross(b1, b2, a1, a2)) return 1;
    }
  }
  return 0;
}

struct line_set {
  std::vector<std::vector<line_point>> points;
  std::vector<riding_line> lines;
  void add(const std::vector<line_point>& p) { points.push_back(p); }
  // The lines, pointing into points (no more adding after this).
  riding_line* table() {
    lines.assign(points.size(), riding_line{});
    for (size_t k = 0; k < points.size(); k++) {
      lines[k].points = points[k].empty() ? nullptr : points[k].data();
      lines[k].point_count = (int32_t)points[k].size();
    }
    return lines.data();
  }
};

std::vector<unsigned char> fast_matrix(line_set& set) {
  const int n = (int)set.points.size();
  std::vector<unsigned char> m((size_t)(n * n), 2);
  EXPECT_EQ(race_line_crossings(set.table(), n, m.data()), 1);
  return m;
}

std::vector<unsigned char> plain_matrix(line_set& set, cross_fn cross) {
  const int n = (int)set.points.size();
  riding_line* lines = set.table();
  std::vector<unsigned char> m((size_t)(n * n), 0);
  for (int a = 0; a < n; a++)
    for (int b = 0; b < n; b++)
      if (a != b && lines[a].point_count >= 2 && lines[b].point_count >= 2)
        m[(size_t)(a * n + b)] = (unsigned char)plain_lines_cross(lines[a], lines[b], cross);
  return m;
}

line_point at(float x, float z) { return {x, 0, z, 10, 0}; }

TEST(LineCrossings, SegmentTestIsExact) {
  // Nearly on one line 135 ft apart: rounded in floats, these two counted
  // as crossing.
  const float a1[3] = {-74.4439926f, 0, 25.3805637f}, a2[3] = {-63.8788071f, 0, 23.3096714f};
  const float b1[3] = {71.5640259f, 0, -3.23861051f}, b2[3] = {114.021095f, 0, -11.5606623f};
  EXPECT_EQ(float_cross(a1, a2, b1, b2) && float_cross(b1, b2, a1, a2), 1);
  EXPECT_EQ(race_segments_cross(a1, a2, b1, b2) && race_segments_cross(b1, b2, a1, a2), 0);
  EXPECT_EQ(oracle_cross(a1, a2, b1, b2) && oracle_cross(b1, b2, a1, a2), 0);

  // Points on and near lines in every direction, rounded to floats; and
  // a few exact cases: on the line (not below), a point of the segment.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  int rounding_misjudged = 0;
  for (int i = 0; i < 200000; i++) {
    double ox = 800 + 300 * u(rng), oz = 800 + 300 * u(rng), angle = 4 * u(rng), off = i % 2 ? 0 : 1e-4 * u(rng);
    float p[4][3];
    for (auto& q : p) {
      double t = 200 * u(rng);
      q[0] = (float)(ox + t * std::cos(angle) - off * std::sin(angle));
      q[1] = 0;
      q[2] = (float)(oz + t * std::sin(angle) + off * std::cos(angle));
    }
    ASSERT_EQ(race_segments_cross(p[0], p[1], p[2], p[3]), oracle_cross(p[0], p[1], p[2], p[3])) << i;
    rounding_misjudged += float_cross(p[0], p[1], p[2], p[3]) != oracle_cross(p[0], p[1], p[2], p[3]);
  }
  EXPECT_GT(rounding_misjudged, 1000);
  const float o[3] = {0, 0, 0}, e[3] = {4, 0, 2}, mid[3] = {2, 0, 1}, below[3] = {3, 0, 0}, above[3] = {1, 0, 5};
  EXPECT_EQ(race_segments_cross(o, e, mid, below), 1);
  EXPECT_EQ(race_segments_cross(o, e, mid, above), 0);
  EXPECT_EQ(race_segments_cross(o, o, below, above), 0);
}

// Sets of lines on a small integer grid (so that single precision is
// exact too, and the old plain search is matched bit for bit): lines that
// touch, run along each other, cross at end points, double back, repeat
// points and have a single point; then lines in general position,
// nearly on one line, and wavy side by side.
TEST(LineCrossings, GridSearchMatchesEveryPairOfSegments) {
  std::mt19937 rng(5);
  int sets = 0, crossing_pairs = 0, quiet_pairs = 0;
  for (int round = 0; round < 400; round++) {
    line_set set;
    const int lines = 2 + (int)(rng() % 44);
    const int kind = round % 4;
    for (int k = 0; k < lines; k++) {
      std::vector<line_point> p;
      const int n = (int)(rng() % 12);
      if (kind == 0) {
        // A walk on the grid 0..12, steps of 0 to 2 in each direction.
        int x = (int)(rng() % 13), z = (int)(rng() % 13);
        for (int i = 0; i < n; i++) {
          p.push_back(at((float)x, (float)z));
          x = std::min(12, std::max(0, x + (int)(rng() % 5) - 2));
          z = std::min(12, std::max(0, z + (int)(rng() % 5) - 2));
        }
      } else if (kind == 1) {
        // Pieces of a few shared lines through the grid, halves allowed.
        const int dir = (int)(rng() % 4);
        const int dx[4] = {1, 0, 1, 2}, dz[4] = {0, 1, 1, -1};
        float base = (float)(rng() % 5) * 0.5f;
        float t = (float)(rng() % 9) * 0.5f;
        for (int i = 0; i < n; i++) {
          p.push_back(at(base + t * (float)dx[dir], 3 + t * (float)dz[dir]));
          t += (float)((int)(rng() % 5) - 1) * 0.5f;
        }
      } else if (kind == 2) {
        // Anywhere on a field 1000 ft across.
        for (int i = 0; i < n; i++) p.push_back(at((float)(rng() % 1000000) / 1024.0f, (float)(rng() % 1000000) / 1024.0f));
      } else {
        // Side by side along a bend, a few of them wandering across.
        const float lane = (float)k * 1.5f, drift = k % 7 == 0 ? 0.25f : 0;
        for (int i = 0; i < 3 * n; i++) {
          float x = (float)i * 2.0f;
          p.push_back(at(x, lane + 6.0f * std::sin(x / 20.0f) + drift * x + 0.125f * (float)(rng() % 3)));
        }
      }
      set.add(p);
    }
    std::vector<unsigned char> fast = fast_matrix(set), plain = plain_matrix(set, race_segments_cross);
    ASSERT_EQ(fast, plain) << "round " << round;
    if (kind <= 1) {
      ASSERT_EQ(fast, plain_matrix(set, float_cross)) << "round " << round;
    }
    for (unsigned char c : fast) {
      if (c)
        crossing_pairs++;
      else
        quiet_pairs++;
    }
    sets++;
  }
  EXPECT_EQ(sets, 400);
  // Both answers are well represented.
  EXPECT_GT(crossing_pairs, 10000);
  EXPECT_GT(quiet_pairs, 10000);
}

// Lines piled on one another (every segment over the same ground) stop at
// the cap, and say so by the result, instead of taking minutes.
TEST(LineCrossings, PiledLinesStopAtTheCap) {
  line_set set;
  for (int k = 0; k < 45; k++) {
    std::vector<line_point> p;
    for (int i = 0; i < 16384; i++) p.push_back(i % 2 ? at(100, 0.5f + 0.01f * (float)k) : at(0, 0.01f * (float)k));
    set.add(p);
  }
  std::vector<unsigned char> m(45 * 45);
  EXPECT_EQ(race_line_crossings(set.table(), 45, m.data()), 0);
  for (unsigned char c : m) EXPECT_EQ(c, 0);
}

}  // namespace
