// Contact geometry against references nobody here wrote (ODE's own
// sphere-trimesh collider, a dense ring of spheres for the torus, a scan
// for the edge search), physical laws, and degenerate inputs.
#include <algorithm>
#include <cmath>
#include <random>

#include "bike/contacts.h"
#include "bike/physics_guard.h"
#include "bike/shapes.h"
#include "tests/bike/bike_test_support.h"

namespace {

float dist3(const float a[3], const float b[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A random, roughly horizontal, upward-facing triangle.
void random_triangle(std::mt19937& rng, float tri[3][3]) {
  std::uniform_real_distribution<float> u(-1, 1);
  for (;;) {
    for (int k = 0; k < 3; k++) tri[k][0] = 3 * u(rng), tri[k][1] = 0.5f * u(rng), tri[k][2] = 3 * u(rng);
    float e1[3], e2[3];
    for (int i = 0; i < 3; i++) e1[i] = tri[1][i] - tri[0][i], e2[i] = tri[2][i] - tri[0][i];
    float ny = e1[2] * e2[0] - e1[0] * e2[2];
    if (std::fabs(ny) < 1) continue;  // keep it well shaped
    if (ny < 0) std::swap(tri[1], tri[2]);
    return;
  }
}

TEST(Contacts, SphereTriangleMatchesOdeTrimesh) {
  physics_open_library();
  if (!dCheckConfiguration("ODE_EXT_trimesh")) GTEST_SKIP() << "ODE built without trimesh";
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> u(-1, 1);
  int compared = 0;
  for (int trial = 0; trial < 400; trial++) {
    float tri[3][3];
    random_triangle(rng, tri);
    float c[3] = {4 * u(rng), 0.6f + 0.5f * u(rng), 4 * u(rng)};
    float r = 0.5f + 0.4f * (u(rng) + 1);
    float point[3], normal[3];
    float depth = contact_sphere_triangle(point, normal, c, r, tri);

    dVector3 verts[3];
    for (int k = 0; k < 3; k++) verts[k][0] = tri[k][0], verts[k][1] = tri[k][1], verts[k][2] = tri[k][2];
    int index[3] = {0, 1, 2};
    dTriMeshDataID data = dGeomTriMeshDataCreate();
    dGeomTriMeshDataBuildDouble(data, verts, sizeof(dVector3), 3, index, 3, 3 * sizeof(int));
    dGeomID mesh = dCreateTriMesh(nullptr, data, nullptr, nullptr, nullptr);
    dGeomID ball = dCreateSphere(nullptr, r);
    dGeomSetPosition(ball, c[0], c[1], c[2]);
    dContactGeom out[8];
    int n = dCollide(ball, mesh, 8, out, sizeof(dContactGeom));
    double ode_depth = 0;
    int deepest = -1;
    for (int i = 0; i < n; i++)
      if (out[i].depth > ode_depth) ode_depth = out[i].depth, deepest = i;
    dGeomDestroy(ball);
    dGeomDestroy(mesh);
    dGeomTriMeshDataDestroy(data);

    // Only centres above the plane: ODE's triangles are one-sided.
    float e1[3], e2[3], nn[3], q[3];
    for (int i = 0; i < 3; i++) e1[i] = tri[1][i] - tri[0][i], e2[i] = tri[2][i] - tri[0][i], q[i] = c[i] - tri[0][i];
    nn[0] = e1[1] * e2[2] - e1[2] * e2[1];
    nn[1] = e1[2] * e2[0] - e1[0] * e2[2];
    nn[2] = e1[0] * e2[1] - e1[1] * e2[0];
    if (q[0] * nn[0] + q[1] * nn[1] + q[2] * nn[2] <= 0) continue;
    // Over the face ODE's collider is the reference; by an edge or corner
    // it measures along the face normal, so there a fine scan of the
    // triangle's points is.
    bool over_face = true;
    for (int k = 0; k < 3; k++) {
      const float* t0 = tri[k];
      const float* t1 = tri[(k + 1) % 3];
      float e[3] = {t1[0] - t0[0], t1[1] - t0[1], t1[2] - t0[2]}, m[3];
      m[0] = e[1] * nn[2] - e[2] * nn[1];
      m[1] = e[2] * nn[0] - e[0] * nn[2];
      m[2] = e[0] * nn[1] - e[1] * nn[0];
      if ((c[0] - t0[0]) * m[0] + (c[1] - t0[1]) * m[1] + (c[2] - t0[2]) * m[2] > 0) over_face = false;
    }
    if (over_face) {
      if (deepest < 0 && !(depth > 1e-4f)) continue;  // neither touches
      ASSERT_GE(deepest, 0) << trial << " ours " << depth;
      EXPECT_NEAR(depth, ode_depth, 2e-4) << trial;
      float dotn = (float)(normal[0] * out[deepest].normal[0] + normal[1] * out[deepest].normal[1] +
                           normal[2] * out[deepest].normal[2]);
      EXPECT_GT(dotn, 0.999f) << trial;
    } else {
      float nearest = 1e9f;
      const int S = 600;
      for (int i = 0; i <= S; i++)
        for (int j = 0; i + j <= S; j++) {
          float wa = (float)i / S, wb = (float)j / S, x[3];
          for (int k = 0; k < 3; k++) x[k] = tri[0][k] + wa * e1[k] + wb * e2[k];
          nearest = std::fmin(nearest, dist3(x, c));
        }
      EXPECT_NEAR(depth, r - nearest, 2e-2) << trial;
    }
    compared++;
  }
  EXPECT_GT(compared, 150);
  dCloseODE();
}

// A torus is the union of spheres on its central circle: with the circle
// wholly above the face, its depth is that of the deepest of a dense ring
// of tyre-sized spheres.
TEST(Contacts, WheelDepthMatchesDenseRingOfSpheres) {
  std::mt19937 rng(777);
  std::uniform_real_distribution<float> u(-1, 1);
  const float R = 0.8333333f, r = 0.3333333f;
  int compared = 0;
  for (int trial = 0; trial < 1500; trial++) {
    float tri[3][3];
    random_triangle(rng, tri);
    float axle[3] = {u(rng), 0.4f * u(rng), u(rng)};
    float al = std::sqrt(axle[0] * axle[0] + axle[1] * axle[1] + axle[2] * axle[2]);
    for (float& a : axle) a /= al;
    float c[3] = {3 * u(rng), R + 0.6f + 0.4f * u(rng), 3 * u(rng)};
    float point[3], normal[3];
    float depth = contact_wheel_triangle(point, normal, c, axle, R, r, tri);

    float e1[3], e2[3], n[3];
    for (int i = 0; i < 3; i++) e1[i] = tri[1][i] - tri[0][i], e2[i] = tri[2][i] - tri[0][i];
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    float lowest = 1e9f, ring = -1e9f;
    float side[3] = {1, 0, 0};
    if (std::fabs(axle[0]) > 0.9f) side[0] = 0, side[1] = 1;
    float a1[3], a2[3];  // two unit vectors spanning the wheel's plane
    float d = side[0] * axle[0] + side[1] * axle[1] + side[2] * axle[2];
    for (int i = 0; i < 3; i++) a1[i] = side[i] - d * axle[i];
    float l1 = std::sqrt(a1[0] * a1[0] + a1[1] * a1[1] + a1[2] * a1[2]);
    for (float& a : a1) a /= l1;
    a2[0] = axle[1] * a1[2] - axle[2] * a1[1];
    a2[1] = axle[2] * a1[0] - axle[0] * a1[2];
    a2[2] = axle[0] * a1[1] - axle[1] * a1[0];
    const int N = 4096;
    for (int k = 0; k < N; k++) {
      float t = 6.2831853f * k / N, s[3];
      for (int i = 0; i < 3; i++) s[i] = c[i] + R * (std::cos(t) * a1[i] + std::sin(t) * a2[i]);
      float h = (s[0] - tri[0][0]) * n[0] + (s[1] - tri[0][1]) * n[1] + (s[2] - tri[0][2]) * n[2];
      lowest = std::fmin(lowest, h);
      float p[3], nn[3];
      float sd = contact_sphere_triangle(p, nn, s, r, tri);
      ring = std::fmax(ring, sd);
    }
    if (!(lowest > 0)) continue;  // the circle must stay above the face
    if (!(ring > 0) && !(depth > 0)) continue;
    // Four Newton steps from two starts land within a few thousandths of
    // a foot of the nearest edge point, never past it.
    EXPECT_NEAR(depth, ring, 1e-2) << trial;
    EXPECT_LE(depth, ring + 1e-3) << trial;
    compared++;
  }
  EXPECT_GT(compared, 40);
}

// The two Newton searches find the point of the edge nearest the central
// circle that a fine scan finds.
TEST(Contacts, EdgeSearchMatchesScan) {
  std::mt19937 rng(4242);
  std::uniform_real_distribution<float> u(-1, 1);
  const float R = 0.75f, r = 0.3333333f;
  int agree = 0, total = 0;
  for (int trial = 0; trial < 300; trial++) {
    float tri[3][3];
    random_triangle(rng, tri);
    float axle[3] = {u(rng), 0.3f * u(rng), u(rng)};
    float al = std::sqrt(axle[0] * axle[0] + axle[1] * axle[1] + axle[2] * axle[2]);
    for (float& a : axle) a /= al;
    float c[3] = {3 * u(rng), 1.2f * u(rng) + 0.5f, 3 * u(rng)};
    float e1[3], e2[3], n[3];
    for (int i = 0; i < 3; i++) e1[i] = tri[1][i] - tri[0][i], e2[i] = tri[2][i] - tri[0][i];
    n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    float point[3], normal[3];
    float d = contact_circle_triangle_edges(point, normal, c, axle, R, r, tri, n);
    float best = 1e9f;
    for (int k = 0; k < 3; k++) {
      const float* a = tri[k];
      const float* b = tri[(k + 1) % 3];
      for (int s = 0; s <= 20000; s++) {
        float t = s / 20000.0f, x[3], y[3];
        for (int i = 0; i < 3; i++) x[i] = a[i] + t * (b[i] - a[i]);
        contact_closest_on_circle(y, c, axle, R, x);
        best = std::fmin(best, dist3(x, y));
      }
      // Corners count by their distance to the disc.
      float off[3], dd = 0;
      for (int i = 0; i < 3; i++) off[i] = a[i] - c[i];
      for (int i = 0; i < 3; i++) dd += off[i] * axle[i];
      for (int i = 0; i < 3; i++) off[i] -= dd * axle[i];
      float ol = std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]);
      if (ol > R)
        for (float& o : off) o *= R / ol;
      float disc[3] = {c[0] + off[0], c[1] + off[1], c[2] + off[2]};
      best = std::fmin(best, dist3(disc, a));
    }
    total++;
    EXPECT_GE(d, best - 2e-3f) << trial;
    if (std::fabs(d - best) < 2e-3f) agree++;
  }
  // Two starts per edge find the global nearest point nearly always.
  EXPECT_GE(agree, total * 97 / 100);
}

TEST(Contacts, GridWalkOnFlatGroundAndBorders) {
  terrain* t = test_terrain(2, [](float, float) { return 1.0f; });
  float p[3], n[3], d = -1;
  const float c[3] = {20.3f, 1.5f, 31.7f};
  ASSERT_EQ(contact_sphere_grid(t, c, 1, p, n, &d), 1);
  EXPECT_NEAR(d, 0.5f, 1e-5);
  EXPECT_NEAR(n[1], 1, 1e-6);
  EXPECT_NEAR(p[1], 0.5f, 1e-5);
  // Resting exactly on the ground is no contact.
  const float on[3] = {20.3f, 2.0f, 31.7f};
  EXPECT_EQ(contact_sphere_grid(t, on, 1, p, n, &d), 0);
  // Beyond the grid the border heights continue.
  const float out[3] = {-15, 1.25f, 300};
  ASSERT_EQ(contact_sphere_grid(t, out, 1, p, n, &d), 1);
  EXPECT_NEAR(d, 0.75f, 1e-5);
  free_test_terrain(t);
}

// Beside a triangle the nearest point lies on an edge the centre is
// outside of, or on a corner. An edge the centre is inside of can hold the
// foot of the centre as well, and measured from it a sphere touching the
// triangle reports no contact. On a sharp crest of the terrain both faces
// would do so, and a ball on the crest would get less than half its depth
// and a normal tilted off the vertical from a triangle farther away.
TEST(Contacts, SphereBesideATriangleMeasuresFromTheEdgeItIsOutside) {
  float p[3], n[3];
  // Outside the long edge only, with its foot inside the span of edge 0 too.
  const float tri[3][3] = {{0, 0, 0}, {0, 0, 4}, {4, 0, 0}};
  const float c[3] = {3, 0.5f, 3};
  EXPECT_NEAR(contact_sphere_triangle(p, n, c, 2, tri), 0.5f, 1e-5f);
  EXPECT_NEAR(n[0], 2.0f / 3, 1e-5f);
  EXPECT_NEAR(n[1], 1.0f / 3, 1e-5f);
  EXPECT_NEAR(n[2], 2.0f / 3, 1e-5f);

  // A ridge along x = z, its flanks falling 2 ft per foot of |x - z|: the
  // crest runs along the cells' split, and a ball 0.8 ft over it sinks 0.2.
  terrain* t = test_terrain(2, [](float x, float z) { return 100 - 2 * std::fabs(x - z); });
  const float over[3] = {64.3f, 100.8f, 64.3f};
  float d = -1;
  ASSERT_EQ(contact_sphere_grid(t, over, 1, p, n, &d), 1);
  EXPECT_NEAR(d, 0.2f, 1e-4f);
  EXPECT_NEAR(n[1], 1, 1e-4f);
  EXPECT_NEAR(p[1], 99.8f, 1e-4f);
  free_test_terrain(t);
}

TEST(Contacts, WheelCircleUnderAFace) {
  const float tri[3][3] = {{-10, 0, -10}, {-10, 0, 10}, {10, 0, 10}};
  const float c[3] = {-3, -2, 3}, axle[3] = {1, 0, 0};
  float p[3], n[3];
  float d = contact_wheel_triangle(p, n, c, axle, 0.8f, 0.3f, tri);
  EXPECT_FLOAT_EQ(d, 1.6f);
  EXPECT_EQ(n[1], 1);
  EXPECT_NEAR(p[1], -2.8f, 1e-6);
  EXPECT_NEAR(p[0], -3, 1e-6);
}

// Each input that would divide by zero gives a defined, finite result.
TEST(Contacts, DegenerateInputsStayFinite) {
  const float flat[3][3] = {{0, 0, 0}, {0, 0, 4}, {4, 0, 4}};
  float p[3], n[3];
  auto finite = [](const float v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); };

  // A wheel lying on its side: the axle along the face normal.
  const float up[3] = {0, 1, 0}, c1[3] = {1, 0.2f, 3};
  float d = contact_wheel_triangle(p, n, c1, up, 0.8f, 0.3333333f, flat);
  EXPECT_NEAR(d, 0.1333333f, 1e-5);
  EXPECT_TRUE(finite(p) && finite(n));
  const float c1b[3] = {1, -0.1f, 3};
  d = contact_wheel_triangle(p, n, c1b, up, 0.8f, 0.3333333f, flat);
  EXPECT_TRUE(std::isfinite(d) && finite(p) && finite(n));

  // Sphere centres exactly on an edge, on a vertex, beyond the edge ends.
  const float on_edge[3] = {0, 0, 2}, on_vertex[3] = {4, 0, 4}, past[3] = {-1, 0.5f, -1};
  for (const float* c : {on_edge, on_vertex, past}) {
    d = contact_sphere_triangle(p, n, c, 1, flat);
    EXPECT_TRUE(std::isfinite(d) && finite(p) && finite(n));
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-5);
  }
  d = contact_sphere_triangle(p, n, past, 1, flat);
  EXPECT_NEAR(d, 1 - std::sqrt(2.25f), 1e-5);  // from the nearest vertex

  // A triangle with two equal corners has no face.
  const float line[3][3] = {{0, 0, 0}, {0, 0, 0}, {4, 0, 4}};
  EXPECT_EQ(contact_sphere_triangle(p, n, c1, 1, line), 0);
  EXPECT_EQ(contact_wheel_triangle(p, n, c1, up, 0.8f, 0.3f, line), 0);

  // The nearest circle point to a point on the axis.
  const float centre[3] = {0, 0, 0}, axis_y[3] = {0, 1, 0}, axis_x[3] = {1, 0, 0}, on_axis[3] = {0, 5, 0};
  contact_closest_on_circle(p, centre, axis_y, 2, on_axis);
  EXPECT_FLOAT_EQ(p[0], 2);
  EXPECT_FLOAT_EQ(p[2], 0);
  const float on_x[3] = {5, 0, 0};
  contact_closest_on_circle(p, centre, axis_x, 2, on_x);
  EXPECT_FLOAT_EQ(p[1], 2);
  contact_closest_on_circle(p, centre, axis_x, 0, on_x);
  EXPECT_TRUE(finite(p));

  // A line parallel to a plane.
  const float dir[3] = {1, 0, 0};
  EXPECT_EQ(contact_line_plane(p, c1, dir, centre, axis_y), 0);
  EXPECT_EQ(p[1], c1[1]);

  // A NaN centre touches nothing.
  terrain* t = test_terrain(2, [](float, float) { return 0.0f; });
  const float bad[3] = {NAN, 0, 1};
  EXPECT_EQ(contact_sphere_grid(t, bad, 1, p, n, &d), 0);
  const float huge[3] = {1e30f, 0, 1};
  EXPECT_EQ(contact_sphere_grid(t, huge, 1, p, n, &d), 0);
  free_test_terrain(t);
}

TEST(Contacts, CurveLookup) {
  const float coef[8] = {1.2f, 1.0f, 0.8f, 0, 0, 0, 0, 0};
  const float speed[8] = {10, 20, 40, 0, 0, 0, 0, 0};
  EXPECT_FLOAT_EQ(contact_curve(coef, 1, speed, 5, 1), 1.2f);
  EXPECT_FLOAT_EQ(contact_curve(coef, 1, speed, 100, 1), 0.8f);
  // Linear in the square of the speed between the points.
  EXPECT_FLOAT_EQ(contact_curve(coef, 1, speed, std::sqrt(250.0f), 1), 1.1f);
  EXPECT_FLOAT_EQ(contact_curve(coef, 1, speed, 15, 0), 1.1f);
  const float first_zero[8] = {0, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_FLOAT_EQ(contact_curve(coef, 1, first_zero, 1000, 1), 1.2f);
  const float full[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const float all[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_FLOAT_EQ(contact_curve(all, 1, full, 50, 1), 1);
}

class WheelPhysics : public physics_test {};

// The deepest contact over the walked cells by testing every triangle in
// full, the plain form of the grid walk (the walk itself passes over
// triangles that cannot win).
struct plain_walk {
  int found = 0;
  float depth = 0, point[3] = {0, 0, 0}, normal[3] = {0, 1, 0};
};

plain_walk walk_every_triangle(const terrain* t, const float c[3], const float* axle, float R, float r) {
  plain_walk out;
  const float s = t->spacing, reach = axle ? R + r : r;
  const int n = t->side;
  auto vertex = [&](float v[3], int i, int j) {
    const int ci = std::max(0, std::min(n - 1, i)), cj = std::max(0, std::min(n - 1, j));
    v[0] = (float)i * s, v[1] = t->heights[(size_t)cj * n + ci], v[2] = (float)j * s;
  };
  for (int j = (int)std::floor((c[2] - reach) / s); j <= (int)std::ceil((c[2] + reach) / s) - 1; j++)
    for (int i = (int)std::floor((c[0] - reach) / s); i <= (int)std::ceil((c[0] + reach) / s) - 1; i++) {
      const int f = ((i + j) & 1) == 0 ? 1 : 0;
      float tris[2][3][3];
      vertex(tris[0][0], i, j), vertex(tris[0][1], i, j + 1), vertex(tris[0][2], i + 1, j + f);
      vertex(tris[1][0], i + 1, j + 1), vertex(tris[1][1], i + 1, j), vertex(tris[1][2], i, j + 1 - f);
      for (auto& tri : tris) {
        float p[3], nn[3];
        const float d =
            axle ? contact_wheel_triangle(p, nn, c, axle, R, r, tri) : contact_sphere_triangle(p, nn, c, r, tri);
        if (!(d > out.depth)) continue;
        out.found = 1, out.depth = d;
        for (int k = 0; k < 3; k++) out.point[k] = p[k], out.normal[k] = nn[k];
      }
    }
  return out;
}

// Wheels and spheres all over a bumpy, steep height field, in every
// attitude and from hovering to half buried: the walk's contact is the
// one of testing every triangle, to the last bit.
TEST_F(WheelPhysics, GridWalkFindsTheContactOfEveryTriangle) {
  terrain* t = test_terrain(3, [](float x, float z) {
    return 20 + 2.5f * std::sin(x * 0.7f) * std::cos(z * 0.45f) + 0.8f * std::sin(x * 2.1f + z * 1.3f);
  });
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 1);
  dBodyID body = dBodyCreate(physics_world);
  wheel_contact wc = {};
  wc.body = body;
  wc.axle[0] = 1;
  wc.major_radius = 0.8333333f;
  wc.tyre_radius = 0.3333333f;
  int wheel_contacts = 0, sphere_contacts = 0;
  for (int trial = 0; trial < 4000; trial++) {
    const float x = 60 + 200 * u(rng), z = 60 + 200 * u(rng);
    const float ground = t->heights[(size_t)(z / 3) * t->side + (size_t)(x / 3)];
    const float c[3] = {x, ground + 3.5f * u(rng) - 1.5f, z};
    dMatrix3 rot;
    dRFromEulerAngles(rot, 6.3f * u(rng), 6.3f * u(rng), 6.3f * u(rng));
    dBodySetRotation(body, rot);
    dBodySetPosition(body, c[0], c[1], c[2]);
    dVector3 a;
    dBodyVectorToWorld(body, 1, 0, 0, a);
    const float axle[3] = {(float)a[0], (float)a[1], (float)a[2]};
    const float cf[3] = {(float)dBodyGetPosition(body)[0], (float)dBodyGetPosition(body)[1],
                         (float)dBodyGetPosition(body)[2]};
    plain_walk want = walk_every_triangle(t, cf, axle, wc.major_radius, wc.tyre_radius);
    float p[3], n[3], d = 0;
    const int got = contact_wheel_terrain(t, &wc, p, n, &d);
    ASSERT_EQ(got, want.found) << trial;
    if (got) {
      wheel_contacts++;
      EXPECT_EQ(d, want.depth) << trial;
      for (int k = 0; k < 3; k++) EXPECT_EQ(p[k], want.point[k]) << trial;
    }
    const float radius = 0.1f + 0.6f * u(rng);
    want = walk_every_triangle(t, cf, nullptr, 0, radius);
    ASSERT_EQ(contact_sphere_grid(t, cf, radius, p, n, &d), want.found) << trial;
    if (want.found) {
      sphere_contacts++;
      EXPECT_EQ(d, want.depth) << trial;
    }
  }
  // Both kinds touched often enough for the comparison to mean something.
  EXPECT_GT(wheel_contacts, 1000);
  EXPECT_GT(sphere_contacts, 1000);
  dBodyDestroy(body);
  free_test_terrain(t);
}

// A lone wheel held to the x-y plane rolls down a slope with the
// acceleration of a rolling body, g sin(theta) / (1 + I / (m r^2)).
TEST_F(WheelPhysics, RollsDownAnInclineAtTheRollingAcceleration) {
  const float theta = 0.2f;
  terrain* t = test_terrain(2, [&](float x, float) { return 200 - x * std::tan(theta); });
  const bike_wheel_values& w = bike_model_table[0].front_wheel;
  dBodyID body = dBodyCreate(physics_world);
  bike_wheel_mass(body, &w);
  dBodySetFiniteRotationMode(body, 1);
  dMatrix3 r;
  dRFromAxisAndAngle(r, 0, 1, 0, M_PI / 2);  // the axle (body x) along world z
  dBodySetRotation(body, r);
  float x0 = 40, z0 = 64;
  float ground = 200 - x0 * std::tan(theta);
  float reach = w.major_radius + w.tyre_radius;
  dBodySetPosition(body, x0, ground + reach / std::cos(theta) - 0.01, z0);
  dJointID plane = dJointCreatePlane2D(physics_world, nullptr);
  dJointAttach(plane, body, nullptr);
  wheel_contact wc = {};
  wc.body = body;
  wc.axle[0] = 1;
  wc.major_radius = w.major_radius;
  wc.tyre_radius = w.tyre_radius;
  auto speed_along = [&]() {
    const dReal* v = dBodyGetLinearVel(body);
    return v[0] * std::cos(theta) - v[1] * std::sin(theta);
  };
  double v1 = 0, v2 = 0;
  for (int tick = 1; tick <= 256; tick++) {
    // Plane2D leaves a small drift off the plane; keep the axle on z.
    contact_add_wheel(t, &wc, 1);
    step();
    if (tick == 64) v1 = speed_along();
    if (tick == 256) v2 = speed_along();
  }
  dMass m;
  dBodyGetMass(body, &m);
  double rr = reach;
  double expected = 32 * std::sin(theta) / (1 + m.I[0] / (m.mass * rr * rr));
  double measured = (v2 - v1) / (192 * TICK_SECONDS);
  EXPECT_NEAR(measured, expected, 0.05 * expected);
  EXPECT_GT(wc.report.depth, 0);
  dJointDestroy(plane);
  dBodyDestroy(body);
  free_test_terrain(t);
}

// At rest on a tyre contact the weight balances the depth-dependent
// stiffness: m g = (24000 d^3 + 1000) x depth, d = depth / tyre radius.
TEST_F(WheelPhysics, RestsWhereTyreStiffnessCarriesTheWeight) {
  terrain* t = test_terrain(2, [](float, float) { return 3.0f; });
  const bike_wheel_values& w = bike_model_table[0].rear_wheel;
  dBodyID body = dBodyCreate(physics_world);
  bike_wheel_mass(body, &w);
  dMatrix3 r;
  dRFromAxisAndAngle(r, 0, 1, 0, M_PI / 2);
  dBodySetRotation(body, r);
  dBodySetPosition(body, 50, 3 + w.major_radius + w.tyre_radius, 50);
  dJointID plane = dJointCreatePlane2D(physics_world, nullptr);
  dJointAttach(plane, body, nullptr);
  wheel_contact wc = {body, {1, 0, 0}, w.major_radius, w.tyre_radius, {}};
  for (int tick = 0; tick < 1280; tick++) {
    contact_add_wheel(t, &wc, 1);
    step();
  }
  dMass m;
  dBodyGetMass(body, &m);
  double weight = m.mass * 32, depth = wc.report.depth, d = depth / w.tyre_radius;
  EXPECT_NEAR((24000 * d * d * d + 1000) * depth, weight, 0.02 * weight);
  EXPECT_LT(std::fabs(dBodyGetLinearVel(body)[1]), 1e-3);
  // A wheel lifted clear gets no contact and keeps its last contact point.
  float last = wc.report.point[0];
  dBodySetPosition(body, 50, 10, 50);
  EXPECT_EQ(contact_add_wheel(t, &wc, 1), 0);
  EXPECT_EQ(wc.report.depth, 0);
  EXPECT_EQ(wc.report.point[0], last);
  dJointDestroy(plane);
  dBodyDestroy(body);
  free_test_terrain(t);
}

// Rolling resistance: proportional to the speed below 1 ft/s, none at rest.
TEST_F(WheelPhysics, RollingResistanceShrinksWithSpeed) {
  terrain* t = test_terrain(2, [](float, float) { return 0.0f; });
  t->roll_resist[0][0][0] = 8;
  t->roll_resist[0][0][1] = 8;
  dBodyID body = dBodyCreate(physics_world);
  bike_wheel_mass(body, &bike_model_table[0].front_wheel);
  wheel_contact wc = {body, {1, 0, 0}, 0.8333333f, 0.3333333f, {}};
  const float speeds[] = {0, 0.25f, 0.5f, 2};
  const float forces[] = {0, 2, 4, 8};
  for (int i = 0; i < 4; i++) {
    dBodySetPosition(body, 30, 1.1, 30);
    dBodySetLinearVel(body, 0, 0, -speeds[i]);
    dBodySetAngularVel(body, 0, 0, 0);
    dBodySetForce(body, 0, 0, 0);
    ASSERT_EQ(contact_add_wheel(t, &wc, 1), 1);
    EXPECT_NEAR(dBodyGetForce(body)[2], forces[i], 1e-4) << speeds[i];
    dJointGroupEmpty(contact_group);
  }
  dBodyDestroy(body);
  free_test_terrain(t);
}

// Rolling resistance only ever slows the wheel. Taken whole, a resistance
// from a tile of the track's tileinfo larger than the wheel's momentum per
// tick would throw a slow wheel backwards faster than it came, again every
// tick: a still bike on such ground would shake itself apart.
TEST_F(WheelPhysics, RollingResistanceNeverReversesTheWheel) {
  terrain* t = test_terrain(2, [](float, float) { return 0.0f; });
  for (int k = 0; k < 8; k++) t->roll_resist[0][k][0] = t->roll_resist[0][k][1] = 2000;
  t->roll_resist_speed[0][0] = 1;
  dBodyID body = dBodyCreate(physics_world);
  bike_wheel_mass(body, &bike_model_table[0].front_wheel);
  wheel_contact wc = {body, {1, 0, 0}, 0.8333333f, 0.3333333f, {}};
  for (float start : {0.5f, 3.0f}) {
    dBodySetPosition(body, 30, 1.1, 30);
    dBodySetLinearVel(body, 0, 0, -start);
    dBodySetAngularVel(body, 0, 0, 0);
    double was = start;
    for (int tick = 0; tick < 16; tick++) {
      contact_add_wheel(t, &wc, 1);
      step();
      const double v = -dBodyGetLinearVel(body)[2];
      EXPECT_GE(v, -1e-3) << start << " tick " << tick;
      EXPECT_LE(v, was + 1e-3) << start << " tick " << tick;
      was = v;
    }
  }
  dBodyDestroy(body);
  free_test_terrain(t);
}

// A body at rest on a spring contact sinks m g / k.
TEST_F(WheelPhysics, BodyOnSphereSpringSinksWeightOverStiffness) {
  dBodyID body = dBodyCreate(physics_world);
  dMass m;
  dMassSetSphereTotal(&m, 0.5, 0.5);
  dBodySetMass(body, &m);
  dBodySetPosition(body, 0, 1, 0);
  shape_sphere ball = {{0, 0, 0}, 0.5f, 1, 1000, 100};
  shape_sphere floor = {{0, -0.5f, 0}, 0.5f, 1, 4000, 100};
  for (int tick = 0; tick < 1280; tick++) {
    const dReal* p = dBodyGetPosition(body);
    for (int k = 0; k < 3; k++) ball.centre[k] = (float)p[k];
    shape_collide_spheres(&floor, nullptr, &ball, body, 0, nullptr);
    step();
  }
  double sink = 1.0 - (dBodyGetPosition(body)[1] + 0.5);
  EXPECT_NEAR(sink, 0.5 * 32 / 1000, 0.01 * 0.016);
  dBodyDestroy(body);
}

TEST(PhysicsGuard, RefusesNonFiniteValues) {
  physics_open_library();
  dWorldID world = dWorldCreate();
  dBodyID body = dBodyCreate(world);
  physics_add_force(body, NAN, 0, 0);
  physics_add_torque(body, 0, INFINITY, 0);
  EXPECT_EQ(dBodyGetForce(body)[0], 0);
  EXPECT_EQ(dBodyGetTorque(body)[1], 0);
  physics_set_position(body, 0, NAN, 0);
  EXPECT_EQ(dBodyGetPosition(body)[1], 0);
  physics_set_position(body, 0, 1e30, 0);  // beyond any field
  EXPECT_EQ(dBodyGetPosition(body)[1], 0);
  physics_set_position(body, 0, -PHYSICS_FIELD_LIMIT, 0);
  EXPECT_EQ(dBodyGetPosition(body)[1], -PHYSICS_FIELD_LIMIT);
  dMass m, before;
  dBodyGetMass(body, &before);
  dMassSetSphereTotal(&m, -2, 1);
  EXPECT_EQ(physics_set_mass(body, &m), 0);
  dMassSetSphereTotal(&m, NAN, 1);
  EXPECT_EQ(physics_set_mass(body, &m), 0);
  dMassSetSphereTotal(&m, 2, 1);
  dMassTranslate(&m, 1, 0, 0);
  EXPECT_EQ(physics_set_mass(body, &m), 1);
  dMass after;
  dBodyGetMass(body, &after);
  EXPECT_EQ(after.c[0], 0);  // re-centred
  EXPECT_NEAR(after.I[0], 0.8, 1e-9);
  double erp, cfm;
  EXPECT_EQ(physics_spring(0, 0, &erp, &cfm), 0);
  EXPECT_EQ(physics_spring(NAN, -1, &erp, &cfm), 0);
  EXPECT_EQ(physics_spring(2500, 250, &erp, &cfm), 1);
  EXPECT_NEAR(erp, 2500 * TICK_SECONDS / (2500 * TICK_SECONDS + 250), 1e-12);
  // A spring next to nothing is none: its mixing term would break the
  // solver. The weakest a six-decimal setting gives still counts.
  EXPECT_EQ(physics_spring(4e-18, 1e-18, &erp, &cfm), 0);
  EXPECT_EQ(physics_spring(4e-6, 1e-6, &erp, &cfm), 1);
  EXPECT_NEAR(cfm, 1 / (4e-6 * TICK_SECONDS + 1e-6), 1);
  dJointID hinge = dJointCreateHinge(world, nullptr);
  physics_set_joint_param(hinge, dParamFMax, NAN);
  physics_set_joint_param(hinge, dParamFMax, -5);
  EXPECT_EQ(dJointGetHingeParam(hinge, dParamFMax), 0);
  dWorldDestroy(world);
  dCloseODE();
}

TEST_F(WheelPhysics, ContactsWithBadNumbersAreRefused) {
  dBodyID body = dBodyCreate(physics_world);
  dContact c = {};
  c.geom.normal[1] = NAN;
  EXPECT_EQ(physics_make_contact(&c, body, nullptr, nullptr), nullptr);
  c.geom.normal[1] = 0;
  EXPECT_EQ(physics_make_contact(&c, body, nullptr, nullptr), nullptr);  // zero normal
  c.geom.normal[1] = 2;
  c.surface.mu = NAN;
  c.surface.mode = dContactSoftCFM | dContactSoftERP;
  c.surface.soft_erp = 7;
  c.surface.soft_cfm = INFINITY;
  EXPECT_NE(physics_make_contact(&c, body, nullptr, nullptr), nullptr);
  EXPECT_EQ(c.geom.normal[1], 1);
  EXPECT_EQ(c.surface.mu, 0);
  EXPECT_EQ(c.surface.soft_erp, 1);
  EXPECT_EQ(c.surface.soft_cfm, 0);
  step();
  EXPECT_TRUE(std::isfinite(dBodyGetPosition(body)[1]));
  // A finite but unbounded overlap reaches the solver as a bounded one; a
  // contact beyond the field not at all.
  dBodySetPosition(body, 0, 0, 0);
  dBodySetLinearVel(body, 0, 0, 0);
  c.geom.depth = 1e30;
  EXPECT_NE(physics_make_contact(&c, body, nullptr, nullptr), nullptr);
  EXPECT_EQ(c.geom.depth, PHYSICS_MAX_CONTACT_DEPTH);
  step();
  EXPECT_LE(std::fabs(dBodyGetLinearVel(body)[1]), PHYSICS_MAX_CONTACT_DEPTH / TICK_SECONDS + 1);
  // Bikes piled on one another overlap by several feet in a race: such a
  // contact goes to the solver as it is.
  c.geom.depth = 15;
  EXPECT_NE(physics_make_contact(&c, body, nullptr, nullptr), nullptr);
  EXPECT_EQ(c.geom.depth, 15);
  c.geom.depth = 0.1;
  c.geom.pos[0] = -1e30;
  EXPECT_EQ(physics_make_contact(&c, body, nullptr, nullptr), nullptr);
  dBodyDestroy(body);
}

// Held joints wait, in order, for the step; one on a replaced body goes to
// the replacement, one on a destroyed body is dropped, and none joins two
// worlds: each joint is made in the world of its bodies.
TEST_F(WheelPhysics, HeldJointsAreMadeLaterInTheirBodiesWorld) {
  dWorldID other = dWorldCreate();
  dBodyID a = dBodyCreate(physics_world), b = dBodyCreate(physics_world), c = dBodyCreate(other);
  dBodyID gone = dBodyCreate(physics_world);
  dContact contact = {};
  contact.geom.normal[1] = 1;
  const float up[3] = {0, 1, 0};
  physics_hold_joints(1);
  EXPECT_EQ(physics_make_contact(&contact, a, b, nullptr), nullptr);
  physics_make_world_motor(a, up, 1, 10);
  EXPECT_EQ(physics_make_contact(&contact, gone, nullptr, nullptr), nullptr);
  EXPECT_EQ(physics_make_contact(&contact, b, c, nullptr), nullptr);
  physics_hold_joints(0);
  EXPECT_EQ(dBodyGetNumJoints(a), 0);
  EXPECT_EQ(physics_held_joints()->contacts.size(), 4u);

  dBodyID moved = dBodyCreate(other);
  physics_replace_held_body(a, moved);
  physics_replace_held_body(gone, nullptr);
  dBodyDestroy(gone);
  dBodyDestroy(a);
  physics_make_held_joints();
  EXPECT_TRUE(physics_held_joints()->contacts.empty());
  // The contact (moved, b) joins two worlds: refused. The motor is made on
  // the moved body in its world, then the contact (b, c), also refused.
  ASSERT_EQ(dBodyGetNumJoints(moved), 1);
  dJointID motor = dBodyGetJoint(moved, 0);
  EXPECT_EQ(dJointGetType(motor), dJointTypeAMotor);
  EXPECT_EQ(dJointGetAMotorParam(motor, dParamFMax), 10);
  EXPECT_EQ(dBodyGetNumJoints(b), 0);
  EXPECT_EQ(dBodyGetNumJoints(c), 0);
  EXPECT_NE(physics_make_contact(&contact, moved, c, nullptr), nullptr);  // one world
  physics_empty_joints();
  dBodyDestroy(b);
  dWorldDestroy(other);
}

}  // namespace
