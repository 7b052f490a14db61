// Wheels and spheres against the terrain's triangles: the grid walk, the
// wheel (a torus) against one triangle, its central circle against the
// triangle's edges and corners, and a sphere against one triangle. All of
// it in single precision; lengths in feet.
#pragma once
#include "bike/bike.h"

struct terrain;

// 1 and the deepest contact when the tyre penetrates the terrain; 0 and
// the outputs untouched otherwise.
int contact_wheel_terrain(const terrain* t, const wheel_contact* wheel, float point[3], float normal[3],
                          float* depth);
// One contact joint in contact_group and the rolling resistance for a
// wheel that touches; 1 then, else 0 with the wheel's depth set to 0.
int contact_add_wheel(const terrain* t, wheel_contact* wheel, float friction_factor);
int contact_sphere_grid(const terrain* t, const float centre[3], float radius, float point[3], float normal[3],
                        float* depth);

// The kernels; a triangle is three vertices. A depth of 0 or less means no
// contact (the outputs are then meaningless).
float contact_wheel_triangle(float point[3], float normal[3], const float centre[3], const float axle[3],
                             float major_radius, float tyre_radius, const float triangle[3][3]);
float contact_circle_triangle_edges(float point[3], float normal[3], const float centre[3], const float axle[3],
                                    float major_radius, float tyre_radius, const float triangle[3][3],
                                    const float face_normal[3]);
float contact_sphere_triangle(float point[3], float normal[3], const float centre[3], float radius,
                              const float triangle[3][3]);
void contact_closest_on_circle(float out[3], const float centre[3], const float axis[3], float radius,
                               const float point[3]);
int contact_line_plane(float out[3], const float line_point[3], const float direction[3], const float plane_point[3],
                       const float plane_normal[3]);

// The quartic of the edge search, for one edge parameter t; exposed so
// that the search can be checked against a scan.
float contact_edge_quartic(float t, const float centre[3], const float axle[3], float major_radius,
                           const float edge_start[3], const float edge_end[3]);

// The world axle of a wheel: the body point at the axle vector minus the
// body's position.
void contact_world_axle(const wheel_contact* wheel, float out[3]);
// A friction or rolling-resistance curve of 8 points looked up by speed;
// the weight is linear in the square of the speed when squared is set.
float contact_curve(const float* values, int stride, const float* speeds, float v, int squared);
