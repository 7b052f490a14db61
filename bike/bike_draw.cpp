// Drawing one bike with its rider from the poses of its seven bodies.
//
// Everything works on a float copy of the body poses: the rider's lean
// when he sits too close to the bars is applied to that copy, so drawing
// never writes to the physics bodies (ODE would renormalise a rotation
// set through it, and the next step would no longer match a run that did
// not draw).
#include "bike/bike_draw.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/riding_line.h"
#include "bike/vec3.h"
#include "core/gfx.h"
#include "core/model.h"
#include "core/shared_state.h"
#include "track/terrain.h"
#include "track/track.h"

using namespace vec3;

namespace {

const float PI = 3.14159265358979f;

float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// World point of a body point.
void to_world(const bike_pose* pose, int body, const float local[3], float out[3]) {
  const float* r = pose->rotation[body];
  const float* p = pose->position[body];
  const float x = local[0], y = local[1], z = local[2];
  set(out, p[0] + r[0] * x + r[1] * y + r[2] * z, p[1] + r[3] * x + r[4] * y + r[5] * z,
      p[2] + r[6] * x + r[7] * y + r[8] * z);
}

// A separate array is built here, so out may be the same storage that the coordinates were read
// from.
void to_world(const bike_pose* pose, int body, float x, float y, float z, float out[3]) {
  const float local[3] = {x, y, z};
  to_world(pose, body, local, out);
}

// World direction of a body direction.
void dir_world(const bike_pose* pose, int body, float x, float y, float z, float out[3]) {
  const float* r = pose->rotation[body];
  set(out, r[0] * x + r[1] * y + r[2] * z, r[3] * x + r[4] * y + r[5] * z, r[6] * x + r[7] * y + r[8] * z);
}

// Picks a column of the row-major rotation, which is one of the body's own axes in world space: 0
// is right, 1 up, 2 backward, because forward is -z.
void axis(const bike_pose* pose, int body, int column, float out[3]) {
  const float* r = pose->rotation[body];
  set(out, r[column], r[3 + column], r[6 + column]);
}

void set_rows(float frame[9], const float r0[3], const float r1[3], const float r2[3]) {
  memcpy(frame, r0, 3 * sizeof(float));
  memcpy(frame + 3, r1, 3 * sizeof(float));
  memcpy(frame + 6, r2, 3 * sizeof(float));
}

void unit_of(float out[3], const float v[3]) {
  copy(out, v);
  normalize(out);
}

// A GL matrix from a position and a row-major rotation whose columns are
// the local axes.
void push_matrix(const float p[3], const float r[9]) {
  // OpenGL reads the matrix column by column, so r[0], r[3], r[6], the body's x axis, come first
  // and the position fills the last column.
  const float m[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, p[0], p[1], p[2], 1};
  glPushMatrix();
  glMultMatrixf(m);
}

int multitexture() { return gl_caps.multitexture && gl_ext.glActiveTextureARB; }

// Does nothing without multitexturing, so calls for unit 0 are harmless there. Work on units 1 and
// 2 must stay behind a multitexture() test, or it would land on unit 0.
void active_unit(int unit) {
  if (multitexture()) gl_ext.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

// Leaves the given unit active, so callers that touch unit 1 or 2 must go back to unit 0 before
// they bind a colour texture. A zero texture also switches texturing off on that unit.
void bind_unit(int unit, texture_id t) {
  active_unit(unit);
  if (t) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, t);
  } else {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
  }
}

// Binds without enabling GL_TEXTURE_2D, so the caller must have texturing switched on for unit 0.
void bind_colour(texture_id t) {
  active_unit(0);
  glBindTexture(GL_TEXTURE_2D, t);
  texture_changes++;
}

// A specular map counts only together with a normal map: with a specular map alone, unit 2 stays
// empty and the plain lit program runs. Without shaders or multitexturing just the colour texture
// is bound.
void bike_bind_textures(texture_id texture, texture_id normal_map, texture_id specular_map) {
  if (shaders_usable && multitexture()) {
    const int both = normal_map && specular_map;
    bind_unit(2, both ? specular_map : 0);
    bind_unit(1, normal_map);
    active_unit(0);
    gfx_use_program(both ? SHADER_NORM_SPEC_LIT : normal_map ? SHADER_NORM_LIT : SHADER_LIT);
  }
  bind_colour(texture);
}

// Leaves the texture on unit 0 alone, so the sky texture has to be bound there beforehand. Without
// shaders it returns at once and the fixed-function state stays in force.
void bike_bind_envmap(texture_id normal_map) {
  if (!shaders_usable || !multitexture()) return;
  bind_unit(1, normal_map);
  active_unit(0);
  gfx_use_program(normal_map ? SHADER_NORM_ENV : SHADER_ENV);
}

// The black square and the two coloured ones of one path point, each
// both ways round so it shows from above and below.
void bike_draw_marker(const line_point& p, float r, float g, float b, float offset) {
  // Emits two quads with opposite winding, so it must run between glBegin(GL_QUADS) and glEnd.
  auto square = [&](float y, float half) {
    const float x0 = p.x - half, x1 = p.x + half, z0 = p.z - half, z1 = p.z + half;
    glVertex3f(x0, y, z0);
    glVertex3f(x0, y, z1);
    glVertex3f(x1, y, z1);
    glVertex3f(x1, y, z0);
    glVertex3f(x0, y, z0);
    glVertex3f(x1, y, z0);
    glVertex3f(x1, y, z1);
    glVertex3f(x0, y, z1);
  };
  // The coloured squares are smaller than the black one and lie just above and below it, so from
  // either side the black shows as a border half a unit wide.
  glColor3f(0, 0, 0);
  square(p.y, 1.5f);
  glColor3f(r, g, b);
  square(p.y + offset, 1.0f);
  square(p.y - offset, 1.0f);
}

// Draws the robot path at debug level 2. The current path point is white with a wider gap, points
// with negative speed are bluish and the rest grey. Texturing, blending and lighting are left off,
// and bike_draw sets them again before it draws any part.
void draw_markers(const bike* b) {
  if (debug_level != 2 || b->robot_path.count <= 0) return;
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
  const line_point* points = (const line_point*)b->robot_path.data;
  glBegin(GL_QUADS);
  for (int i = 0; i < b->robot_path.count; i++) {
    if (i == b->path_position)
      bike_draw_marker(points[i], 1, 1, 1, 0.25f);
    else if (points[i].speed < 0)
      bike_draw_marker(points[i], 0.5f, 0.5f, 1, 0.125f);
    else
      bike_draw_marker(points[i], 0.5f, 0.5f, 0.5f, 0.125f);
  }
  glEnd();
  glColor3f(1, 1, 1);
}

// The state every bike_draw hands back, drawn or not: lighting off,
// additive blending, unit 0 active and the fixed-function program.
void hand_back_state() {
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  // The extra units are emptied before the fixed-function program returns, otherwise the bike's
  // maps would still be applied to whatever is drawn next.
  if (shaders_usable && multitexture()) {
    bind_unit(2, 0);
    bind_unit(1, 0);
    active_unit(0);
    gfx_use_program(SHADER_FIXED);
  }
  active_unit(0);
}

// Whether any of the bike may show in the current view: a sphere round
// its bodies against the six planes of the projection times the modelview
// matrix. The rider's limbs, the wheels and the helmet reach at most a few
// feet past the bodies' origins.
int bike_in_view(const bike_pose* pose) {
  float centre[3] = {0, 0, 0};
  for (int i = 0; i < BIKE_BODIES; i++) add(centre, centre, pose->position[i]);
  for (float& x : centre) x /= BIKE_BODIES;
  float radius = 0;
  for (int i = 0; i < BIKE_BODIES; i++) radius = std::fmax(radius, distance(centre, pose->position[i]));
  // The margin, in feet, covers the parts that extend beyond the body origins.
  radius += 5;
  float p[16], mv[16], m[16];
  glGetFloatv(GL_PROJECTION_MATRIX, p);
  glGetFloatv(GL_MODELVIEW_MATRIX, mv);
  for (int col = 0; col < 4; col++)
    for (int row = 0; row < 4; row++) {
      // Both matrices are column-major, so this is projection times modelview, which takes world
      // points straight to clip space.
      float sum = 0;
      for (int k = 0; k < 4; k++) sum += p[k * 4 + row] * mv[col * 4 + k];
      m[col * 4 + row] = sum;
    }
  // Plane i: row 3 plus or minus row i / 2 of the matrix (column-major).
  for (int i = 0; i < 6; i++) {
    const int r = i / 2;
    const float sign = i % 2 ? -1.0f : 1.0f;
    float plane[4];
    // For i = 3, r is 1 and the sign is minus, giving row 3 minus row 1, the top plane. A point
    // inside the view gives a value of zero or more for all six planes.
    for (int k = 0; k < 4; k++) plane[k] = m[k * 4 + 3] + sign * m[k * 4 + r];
    const float l = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    // A plane without a usable normal cannot reject anything, and skipping it also avoids dividing
    // by zero.
    if (!(l > 0)) continue;
    // Dividing by l turns the value into a true distance, so the bike is rejected once the whole
    // sphere lies on the outer side of one plane.
    if ((plane[0] * centre[0] + plane[1] * centre[1] + plane[2] * centre[2] + plane[3]) / l < -radius) return 0;
  }
  return 1;
}

// What the part drawers share during one bike_draw call. The pointers are borrowed, and pose and
// skeleton point to locals of bike_draw, so a context must not outlive that call.
struct draw_context {
  const bike* b;
  const bike_pose* pose;
  const float* eye;
  const bike_skeleton* skeleton;
};

// Draws a model fixed to one body, for the lit pass or, with envmap set, for the shine pass. A
// model that is null is skipped.
void draw_rigid_part(const draw_context& c, model* m, int body, int envmap) {
  if (!m) return;
  const float* p = c.pose->position[body];
  const float* r = c.pose->rotation[body];
  push_matrix(p, r);
  if (envmap)
    model_draw_envmap_rigid(m, c.eye, p, r);
  else
    model_draw_rigid(m, c.eye, p, r);
  glPopMatrix();
}

// Pushes no matrix, unlike the rigid parts, because the bone origins and frames from the bike_pose
// functions are already in world space. Those functions must have filled the skeleton first.
void draw_skinned_part(const draw_context& c, model* m, int envmap) {
  if (!m) return;
  const float* p = c.pose->position[BIKE_RIDER];
  const float* r = c.pose->rotation[BIKE_RIDER];
  const float* binds = (const float*)c.b->model.skeleton;
  const float* origins = &c.skeleton->origins[0][0];
  const float* frames = &c.skeleton->frames[0][0];
  if (envmap)
    model_draw_envmap(m, c.eye, p, r, binds, origins, frames, BIKE_RIDER_BONES);
  else
    model_draw(m, c.eye, p, r, binds, origins, frames, BIKE_RIDER_BONES);
}

// The head has no body of its own, so its pose is worked out from the rider's body and velocity,
// identically in both passes, which keeps the shine on the helmet.
void draw_head(const draw_context& c, model* m, int envmap) {
  if (!m) return;
  float p[3], r[9];
  bike_head_pose(c.b, c.pose, p, r);
  push_matrix(p, r);
  if (envmap)
    model_draw_envmap_rigid(m, c.eye, p, r);
  else
    model_draw_rigid(m, c.eye, p, r);
  glPopMatrix();
}

}  // namespace

// Copies the physics state into floats and changes nothing in the world. Clearing the result first
// leaves the velocities at zero when a body is missing.
void bike_read_pose(const bike* b, bike_pose* out) {
  memset(out, 0, sizeof *out);
  for (int i = 0; i < BIKE_BODIES; i++) {
    dBodyID body = b->bodies[i];
    if (!body) {
      // No body: an identity pose at the origin.
      out->rotation[i][0] = out->rotation[i][4] = out->rotation[i][8] = 1;
      continue;
    }
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);
    for (int k = 0; k < 3; k++) out->position[i][k] = (float)p[k];
    // ODE keeps a rotation as three rows of four values, the fourth being padding. Row 1, column 2
    // is therefore r[6] there and rotation[5] here.
    for (int row = 0; row < 3; row++)
      for (int col = 0; col < 3; col++) out->rotation[i][3 * row + col] = (float)r[4 * row + col];
  }
  if (b->bodies[BIKE_RIDER]) {
    const dReal* v = dBodyGetLinearVel(b->bodies[BIKE_RIDER]);
    set(out->rider_velocity, (float)v[0], (float)v[1], (float)v[2]);
  }
  if (b->bodies[BIKE_FRAME]) {
    const dReal* v = dBodyGetLinearVel(b->bodies[BIKE_FRAME]);
    set(out->frame_velocity, (float)v[0], (float)v[1], (float)v[2]);
  }
}

// Leans the rider back when his shoulders come within 1.25 feet of the grips and returns the
// amount, 0 to 1. Only the pose copy changes, so call it after bike_read_pose and before the limbs
// are posed.
float bike_tilt_rider(const bike* b, bike_pose* pose) {
  const bike_model& m = b->model;
  float s_point[3], g_point[3];
  // With x = 0 both points lie on the centre line of their bodies, so the gap does not depend on
  // shoulder or handlebar width.
  to_world(pose, BIKE_RIDER, 0, m.shoulders[0][1], m.shoulders[0][2], s_point);
  to_world(pose, BIKE_FORK_UPPER, 0, m.grips[0][1], m.grips[0][2], g_point);
  // A gap of 0.75 gives 0.5, and 0.25 or less gives the full lean of 1.
  const float s = clampf(1.25f - distance(s_point, g_point), 0, 1);
  if (!(s > 0)) return 0;
  float hip_before[3], hip_after[3], x[3], y[3], z[3], y1[3], z1[3], y2[3];
  to_world(pose, BIKE_RIDER, m.hips[0], hip_before);
  axis(pose, BIKE_RIDER, 0, x);
  axis(pose, BIKE_RIDER, 1, y);
  axis(pose, BIKE_RIDER, 2, z);
  // Local z points backward, so this tips the rider's up axis away from the bars. At s = 1 the
  // slope is 0.375, about 20 degrees.
  mad(y1, y, z, 0.375f * s);
  normalize(y1);
  // The x axis is kept and the other two are rebuilt by cross products, so the result stays a
  // proper rotation about x.
  cross(z1, x, y1);
  cross(y2, z1, x);
  float* r = pose->rotation[BIKE_RIDER];
  for (int row = 0; row < 3; row++) {
    r[3 * row] = x[row];
    r[3 * row + 1] = y2[row];
    r[3 * row + 2] = z1[row];
  }
  to_world(pose, BIKE_RIDER, m.hips[0], hip_after);
  // The rotation turns about the body's origin and would carry the hips off the seat, so the body
  // is shifted to put the left hip back where it was.
  for (int k = 0; k < 3; k++) pose->position[BIKE_RIDER][k] += hip_before[k] - hip_after[k];
  return s;
}

// Finds the elbow or knee of a two-part limb of lengths a and b from root to end. The joint bends
// toward pole, which gives just a direction and need not be within reach.
void bike_limb_joint(const float root[3], float a, const float end[3], float b, const float pole[3],
                     float joint[3]) {
  float u[3];
  sub(u, end, root);
  // The length is taken first because normalize overwrites u.
  float d = length(u);
  if (!normalize(u)) {
    // The end on the root: bend toward the pole, or straight down.
    sub(u, pole, root);
    if (!normalize(u)) set(u, 0, -1, 0);
  }
  // Reach capped at 95% of the limb; an end closer than |a - b| (where
  // the triangle has no solution) folds the limb straight along u.
  d = std::fmin(d, 0.95f * (a + b));
  // The small extra amount keeps d above zero when both parts are equally long, as d is a divisor
  // below.
  d = std::fmax(d, std::fabs(a - b) + 1e-6f);
  // The law of cosines gives the joint's distance along u, and h its distance off that line. With
  // a = b = 1 and an end 5 away, d is capped at 1.9, x is 0.95 and h about 0.31, so the limb never
  // looks quite straight.
  const float x = (a * a + d * d - b * b) / (2 * d);
  float q[3], n[3];
  sub(q, pole, root);
  // Removes the part of q along u, leaving the direction in which the joint may move sideways.
  mad(n, q, u, -dot(q, u));
  if (!normalize(n)) {
    // Pole on the line: any perpendicular does.
    const float helper[3] = {std::fabs(u[1]) < 0.9f ? 0.0f : 1.0f, std::fabs(u[1]) < 0.9f ? 1.0f : 0.0f, 0};
    cross(n, u, helper);
    normalize(n);
  }
  // Rounding can push the value slightly below zero for a folded limb, and the square root would
  // then give NaN.
  const float h = std::sqrt(std::fmax(a * a - x * x, 0.0f));
  for (int k = 0; k < 3; k++) joint[k] = root[k] + x * u[k] + h * n[k];
}

// Fills bones 0 to 3: the left and right forearms, then the left and right upper arms. Shoulders
// follow the rider's body and grips the upper fork, so the arms move with the steering.
void bike_pose_arms(const bike* b, const bike_pose* pose, bike_skeleton* out) {
  const bike_model& m = b->model;
  float sl[3], sr[3], gl[3], gr[3], g[3], t[3];
  to_world(pose, BIKE_RIDER, m.shoulders[0], sl);
  to_world(pose, BIKE_RIDER, m.shoulders[1], sr);
  to_world(pose, BIKE_FORK_UPPER, m.grips[0], gl);
  to_world(pose, BIKE_FORK_UPPER, m.grips[1], gr);
  sub(g, gr, gl);
  // The direction from hips to shoulders, which serves as the up reference for the upper arms.
  dir_world(pose, BIKE_RIDER, 0, m.shoulders[0][1] - m.hips[0][1], m.shoulders[0][2] - m.hips[0][2], t);
  const float dy = sr[1] - sl[1];
  const float throttle = b->controls.throttle;
  const float* s0 = m.shoulders[0];
  const float* s1 = m.shoulders[1];
  float pole_l[3], pole_r[3];
  // The elbow is drawn outward, down and back. When the right shoulder is higher, the left pole
  // drops further, by 0.3 for a difference of 0.2, and the right arm mirrors this with the sign
  // reversed.
  to_world(pose, BIKE_RIDER, s0[0] - 0.5f, s0[1] - (1 + 1.5f * std::fmax(dy, 0.0f)), s0[2] + 2, pole_l);
  // Subtracting the grip-to-grip vector moves the pole outward along the handlebar, so the elbows
  // turn with the bars.
  sub(pole_l, pole_l, g);
  to_world(pose, BIKE_RIDER, s1[0] + 0.5f, s1[1] - (0.9f + 0.125f * throttle + 1.5f * std::fmax(-dy, 0.0f)),
           s1[2] + 2, pole_r);
  add(pole_r, pole_r, g);
  float el[3], er[3];
  bike_limb_joint(sl, m.upper_arm, gl, m.forearm, pole_l, el);
  bike_limb_joint(sr, m.upper_arm, gr, m.forearm, pole_r, er);

  float r0[3], r1[3], r2[3], v[3], w[3];
  // Left forearm.
  sub(v, el, gl);
  // Row 0 runs from grip to elbow here but from elbow to grip on the right arm, so with arms
  // outstretched it points to the rider's right on both sides.
  unit_of(r0, v);
  // The handlebar vector is reversed for this side to match the reversed row 0, so row 1 comes out
  // pointing the same way on both forearms.
  sub(w, gl, gr);
  cross(r1, w, r0);
  normalize(r1);
  cross(r2, r0, r1);
  set_rows(out->frames[0], r0, r1, r2);
  copy(out->origins[0], el);
  // Right forearm.
  sub(v, gr, er);
  unit_of(r0, v);
  cross(r1, g, r0);
  normalize(r1);
  cross(r2, r0, r1);
  set_rows(out->frames[1], r0, r1, r2);
  copy(out->origins[1], er);
  // Left upper arm.
  sub(v, sl, el);
  unit_of(r0, v);
  // r0 and r2 are perpendicular unit vectors after this, so their cross product r1 needs no
  // normalizing.
  cross(r2, r0, t);
  normalize(r2);
  cross(r1, r2, r0);
  set_rows(out->frames[2], r0, r1, r2);
  copy(out->origins[2], sl);
  // Right upper arm.
  sub(v, er, sr);
  unit_of(r0, v);
  cross(r2, r0, t);
  normalize(r2);
  cross(r1, r2, r0);
  set_rows(out->frames[3], r0, r1, r2);
  copy(out->origins[3], sr);
}

// Fills bones 4 to 7: the two shins, then the two thighs. The hips come from the rider's body and
// the feet from bike_pose_feet, whose weights also control how the shins twist.
void bike_pose_legs(const bike* b, const bike_pose* pose, bike_skeleton* out) {
  const bike_model& m = b->model;
  float hl[3], hr[3], h[3], fl[3], fr[3], wl = 0, wr = 0;
  to_world(pose, BIKE_RIDER, m.hips[0], hl);
  to_world(pose, BIKE_RIDER, m.hips[1], hr);
  sub(h, hr, hl);
  bike_pose_feet(b, pose, fl, &wl, fr, &wr);
  float pole_l[3], pole_r[3];
  // The poles lie two feet ahead of the hips and half a foot outward, so the knees bend forward
  // and apart.
  to_world(pose, BIKE_RIDER, m.hips[0][0] - 0.5f, m.hips[0][1], m.hips[0][2] - 2, pole_l);
  to_world(pose, BIKE_RIDER, m.hips[1][0] + 0.5f, m.hips[1][1], m.hips[1][2] - 2, pole_r);
  float kl[3], kr[3];
  bike_limb_joint(hl, m.thigh, fl, m.shin, pole_l, kl);
  bike_limb_joint(hr, m.thigh, fr, m.shin, pole_r, kr);
  const float* hips[2] = {hl, hr};
  const float* knees[2] = {kl, kr};
  const float* feet[2] = {fl, fr};
  const float weights[2] = {wl, wr};
  for (int side = 0; side < 2; side++) {
    float r0[3], r1[3], r2[3], v[3];
    // Thigh (bones 6, 7).
    sub(v, hips[side], knees[side]);
    unit_of(r1, v);
    cross(r2, h, r1);
    normalize(r2);
    cross(r0, r1, r2);
    set_rows(out->frames[6 + side], r0, r1, r2);
    copy(out->origins[6 + side], hips[side]);
    // Shin (bones 4, 5): the knee's side axis follows the leg's own plane
    // as the foot takes weight.
    float a[3], c[3], n[3], s[3];
    // The cross product of the two leg directions is normal to the plane of the bent leg.
    sub(a, hips[side], knees[side]);
    sub(c, feet[side], knees[side]);
    cross(n, a, c);
    copy(s, h);
    // An almost straight leg has no clear plane, so the hip line is kept as the side axis.
    // Otherwise weight 0 uses the hip line, weight 1 the leg's normal and values between them a
    // mix.
    if (length2(n) >= 0.001f)
      for (int k = 0; k < 3; k++) s[k] = h[k] + weights[side] * (n[k] - h[k]);
    sub(v, knees[side], feet[side]);
    unit_of(r1, v);
    cross(r2, s, r1);
    normalize(r2);
    cross(r0, r1, r2);
    set_rows(out->frames[4 + side], r0, r1, r2);
    copy(out->origins[4 + side], knees[side]);
  }
}

// Fills bone 8 from the hips to the shoulders. Both points have x = 0 in the rider's body, so r1
// is perpendicular to r0 and r2 is already a unit vector.
void bike_pose_torso(const bike* b, const bike_pose* pose, bike_skeleton* out) {
  const bike_model& m = b->model;
  float hip[3], shoulder[3], r0[3], r1[3], r2[3], v[3];
  to_world(pose, BIKE_RIDER, 0, m.hips[0][1], m.hips[0][2], hip);
  to_world(pose, BIKE_RIDER, 0, m.shoulders[0][1], m.shoulders[0][2], shoulder);
  axis(pose, BIKE_RIDER, 0, r0);
  sub(v, shoulder, hip);
  unit_of(r1, v);
  cross(r2, r0, r1);
  set_rows(out->frames[8], r0, r1, r2);
  copy(out->origins[8], hip);
}

// Starts with the feet on the pegs, moves them toward the ground for a dab and then toward the
// separately kept foot positions in a crash. The order lets the crash override the dab. Either
// weight pointer may be null.
void bike_pose_feet(const bike* b, const bike_pose* pose, float left[3], float* left_weight, float right[3],
                    float* right_weight) {
  const bike_model& m = b->model;
  float pl[3], pr[3];
  copy(pl, m.foot_pegs[0]);
  copy(pr, m.foot_pegs[1]);
  const int crash = b->crash_timer;
  if (crash >= 1) {
    const float c = (float)(crash < 128 ? crash : 128) / 128.0f;
    // As the crash timer rises, the feet first lift, then move back, and spread outward last. At
    // 64 ticks c is 0.5, so B is 1, C about 0.67 and A still 0; at 96 ticks C reaches 1 and A is
    // 0.25.
    const float A = 0.5f * clampf(2 * c - 1, 0, 1), B = clampf(2 * c, 0, 1), C = clampf(4 * c / 3, 0, 1);
    pl[0] -= A;
    pl[1] += 1.75f * B;
    pl[2] += C;
    pr[0] += A;
    pr[1] += 1.75f * B;
    pr[2] += C;
  }
  float fl[3], fr[3], wl = 0, wr = 0;
  to_world(pose, BIKE_FRAME, pl, fl);
  to_world(pose, BIKE_FRAME, pr, fr);
  const float blend = b->controls.foot_down;
  // From 128 crash ticks on, the kept foot positions replace everything, so the dab would have no
  // effect.
  if (blend != 0 && crash < 128) {
    float hl[3], hr[3], z[3];
    to_world(pose, BIKE_RIDER, m.hips[0], hl);
    to_world(pose, BIKE_RIDER, m.hips[1], hr);
    axis(pose, BIKE_FRAME, 2, z);
    // Forward is -z, so this is the forward speed, reaching 1 at 15, and rolling backward counts
    // as 0.
    const float G = clampf(-dot(pose->frame_velocity, z) / 15, 0, 1);
    const float r = b->bodies[BIKE_FRAME] ? bike_roll_angle(b->bodies[BIKE_FRAME]) : 0;
    // Reaches 1 at a roll of 45 degrees to either side.
    const float e = clampf(std::fabs(r) * 4 / PI, 0, 1);
    // The forward offset of the foot grows with lean. At full lean it is 2.5 feet ahead at speed
    // 15 or more, zero at speed 3 and 0.625 feet behind at rest.
    const float L = (1.25f * G - 0.25f) * e * 2.5f;
    const float ox = -z[0] * L, oz = -z[2] * L;
    const float dx = hr[0] - hl[0], dz = hr[2] - hl[2];
    // Within 0.1 radians of upright both feet go down; beyond that just the one on the side of the
    // lean does.
    if (r > -0.1f) {
      // Upright, the foot lands half a hip width outside its hip; at full lean, e = 1, it lands
      // directly below the hip apart from the forward offset.
      const float x = hl[0] + dx * (e / 2 - 0.5f) + ox, zz = hl[2] + dz * (e / 2 - 0.5f) + oz;
      // The foot is held an eighth of a foot above the terrain. With no terrain loaded it keeps
      // its current height.
      const float target[3] = {x, current_terrain ? terrain_height(current_terrain, x, zz) + 0.125f : fl[1], zz};
      wl = blend;
      for (int k = 0; k < 3; k++) fl[k] += wl * (target[k] - fl[k]);
    }
    if (r < 0.1f) {
      const float x = hr[0] + dx * (0.5f - e / 2) + ox, zz = hr[2] + dz * (0.5f - e / 2) + oz;
      const float target[3] = {x, current_terrain ? terrain_height(current_terrain, x, zz) + 0.125f : fr[1], zz};
      wr = blend;
      for (int k = 0; k < 3; k++) fr[k] += wr * (target[k] - fr[k]);
    }
  }
  if (crash > 0) {
    // The share of the kept foot positions stays at 1/128 up to 64 ticks, is one half at 96 and
    // full from 128, which avoids a jump between the two sources.
    const float k = clampf((float)(2 * crash - 128), 1, 128) / 128.0f;
    for (int i = 0; i < 3; i++) {
      fl[i] += k * (b->feet[0].position[i] - fl[i]);
      fr[i] += k * (b->feet[1].position[i] - fr[i]);
    }
    wl = wr = 1;
  }
  copy(left, fl);
  copy(right, fr);
  if (left_weight) *left_weight = wl;
  if (right_weight) *right_weight = wr;
}

// Reads a fresh pose without the lean of bike_tilt_rider. Dab targets depend on the hips, so they
// come from the physics pose and not from the drawn one.
void bike_foot_positions(const bike* b, float left[3], float* left_weight, float right[3], float* right_weight) {
  bike_pose pose;
  bike_read_pose(b, &pose);
  bike_pose_feet(b, &pose, left, left_weight, right, right_weight);
}

// Turns the head toward the direction of travel, within limits set by the torso. The rotation's z
// column points out of the back of the head, so the vectors below point opposite to the gaze.
void bike_head_pose(const bike* b, const bike_pose* pose, float position[3], float rotation[9]) {
  to_world(pose, BIKE_RIDER, b->model.head_point, position);
  float X[3], Y[3], Z[3], v[3];
  axis(pose, BIKE_RIDER, 0, X);
  axis(pose, BIKE_RIDER, 1, Y);
  axis(pose, BIKE_RIDER, 2, Z);
  copy(v, pose->rider_velocity);
  const float vz = dot(v, Z);
  // Removes any backward motion, so the rider does not turn his head round when the bike rolls
  // back.
  if (vz >= 0) mad(v, v, Z, -vz);
  float w[3];
  sub(w, Z, v);
  // Below a length of 32 the velocity's influence fades, so small movements at low speed do not
  // swing the head about and a standing rider looks along his body.
  if (length2(w) < 1024) {
    const float t = length(w) / 32;
    mad(w, Z, v, -t);
  }
  // The vertical part of w is dropped and replaced by a lift that depends on k. Because L points
  // backward, a positive lift lowers the gaze: at k = 30 the lift is 12.75, a slope of 0.425, and
  // from k = 60 on the slope is 0.25.
  const float k = std::sqrt(w[0] * w[0] + w[2] * w[2]);
  const float lift = std::fmax(k * (60 - k) * 7 / 1200, 0.0f) + k / 4;
  float L[3] = {w[0], lift, w[2]};
  if (!normalize(L)) copy(L, Z);
  // This is 1 / sqrt(1.5 * 1.5 + 1), which makes U0 and F0 unit vectors.
  const float c = 0.5547002f;
  float U0[3], F0[3], U[3] = {0, 1, 0}, d[3];
  for (int i = 0; i < 3; i++) {
    // U0 is the head's neutral up direction, tipped forward from the torso, and F0 is the centre
    // of the range allowed for L.
    U0[i] = (1.5f * Y[i] - Z[i]) * c;
    F0[i] = (1.5f * Y[i] + Z[i]) * c;
  }
  sub(d, U, U0);
  float dl = length(d);
  // The head's up starts as world up, which keeps it level, but may differ from the neutral
  // direction by at most 0.5, so it follows the torso when the bike leans far.
  if (dl > 0.5f) mad(U, U0, d, 0.5f / dl);
  // The part of L along U0 is tripled before the limit and divided by three after it. The limit of
  // 0.75 therefore allows just 0.25 of nodding but the full 0.75 of turning sideways.
  float s = dot(U0, L);
  mad(L, L, U0, 2 * s);  // (L - s U0) + 3 s U0
  sub(d, L, F0);
  dl = length(d);
  if (dl > 0.75f) mad(L, F0, d, 0.75f / dl);
  s = dot(U0, L);
  mad(L, L, U0, s / 3 - s);  // (L - s U0) + (s / 3) U0
  float Xh[3], Yh[3], Zh[3];
  // U and L are neither unit length nor perpendicular after the limits, so the axes are rebuilt. L
  // fixes the gaze exactly, and U decides only the roll.
  cross(Xh, U, L);
  normalize(Xh);
  cross(Yh, L, Xh);
  normalize(Yh);
  unit_of(Zh, L);
  for (int row = 0; row < 3; row++) {
    rotation[3 * row] = Xh[row];
    rotation[3 * row + 1] = Yh[row];
    rotation[3 * row + 2] = Zh[row];
  }
}

// Takes one pose copy, leans the rider in it, builds the skeleton from it and draws a lit pass and
// a shine pass from both. Every part thus matches between the passes. A null bike or a GL that is
// not ready returns before any state is touched.
void bike_draw(bike* b, int view_mode, const float eye[3]) {
  if (!b || !tex_gl_ready) return;
  bike_pose pose;
  bike_read_pose(b, &pose);
  // Drawn before the view test because the path can be visible while the bike itself is not.
  draw_markers(b);
  if (!bike_in_view(&pose)) {
    hand_back_state();
    return;
  }
  bike_tilt_rider(b, &pose);
  bike_skeleton skeleton;
  memset(&skeleton, 0, sizeof skeleton);
  const int rider_drawn = view_mode != BIKE_VIEW_FIRST_PERSON;
  model* const* parts = b->part_models;
  model* rider_model = parts[BIKE_MODEL_RIDER_BODY];
  // Falls back to the full rider body when the model has no first-person version.
  if (view_mode == BIKE_VIEW_FIRST_PERSON_BODY && parts[BIKE_MODEL_RIDER_BODY_FP])
    rider_model = parts[BIKE_MODEL_RIDER_BODY_FP];
  if (rider_drawn || view_mode == BIKE_VIEW_THIRD_PERSON) {
    bike_pose_arms(b, &pose, &skeleton);
    bike_pose_legs(b, &pose, &skeleton);
    bike_pose_torso(b, &pose, &skeleton);
  }
  // With the rider still on the bike, the views other than third person leave out the swingarm and
  // rear wheel, and several shine parts. After a crash they are drawn.
  const int first_person_alive = view_mode != BIKE_VIEW_THIRD_PERSON && b->crash_timer == 0;
  const draw_context c = {b, &pose, eye, &skeleton};
  const texture_id(*tex)[3] = b->part_textures;

  // First pass: lit.
  glEnable(GL_LIGHTING);
  // With lighting on, the alpha of a fragment comes from the diffuse material, so draw_alpha fades
  // the whole bike through the blending set below.
  const float material[4] = {1, 1, 1, draw_alpha};
  glMaterialfv(GL_FRONT, GL_AMBIENT, material);
  glMaterialfv(GL_FRONT, GL_DIFFUSE, material);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  active_unit(0);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

  const texture_id* bike_tex = tex[BIKE_TEX_BIKE_GRAPHICS];
  const texture_id* wheel_tex = tex[BIKE_TEX_WHEEL_GRAPHICS];
  const texture_id* rider_tex = tex[BIKE_TEX_RIDING_GEAR];
  const texture_id* helmet_tex = tex[BIKE_TEX_HELMET];
  bike_bind_textures(bike_tex[0], bike_tex[1], bike_tex[2]);
  draw_rigid_part(c, parts[BIKE_MODEL_FRAME], BIKE_FRAME, 0);
  draw_rigid_part(c, parts[BIKE_MODEL_FORK_UPPER], BIKE_FORK_UPPER, 0);
  draw_rigid_part(c, parts[BIKE_MODEL_FORK_LOWER], BIKE_FORK_LOWER, 0);
  if (!first_person_alive) draw_rigid_part(c, parts[BIKE_MODEL_SWINGARM], BIKE_SWINGARM, 0);
  bike_bind_textures(wheel_tex[0], wheel_tex[1], wheel_tex[2]);
  draw_rigid_part(c, parts[BIKE_MODEL_FRONT_WHEEL], BIKE_FRONT_WHEEL, 0);
  if (!first_person_alive) draw_rigid_part(c, parts[BIKE_MODEL_REAR_WHEEL], BIKE_REAR_WHEEL, 0);
  if (rider_drawn) {
    bike_bind_textures(rider_tex[0], rider_tex[1], rider_tex[2]);
    draw_skinned_part(c, rider_model, 0);
  }
  if (view_mode == BIKE_VIEW_THIRD_PERSON) {
    bike_bind_textures(helmet_tex[0], helmet_tex[1], helmet_tex[2]);
    draw_head(c, parts[BIKE_MODEL_HEAD], 0);
  }
  // The number plates have no maps, so this also clears the helmet's or rider's maps from units 1
  // and 2.
  bike_bind_textures(b->number_plate_texture, 0, 0);
  draw_rigid_part(c, parts[BIKE_MODEL_FRONT_PLATE], BIKE_FORK_UPPER, 0);
  draw_rigid_part(c, parts[BIKE_MODEL_SIDE_PLATES], BIKE_FRAME, 0);
  if (view_mode == BIKE_VIEW_THIRD_PERSON) draw_skinned_part(c, parts[BIKE_MODEL_RIDER_PLATE], 0);

  // Second pass: the environment shine, added on top.
  glDisable(GL_LIGHTING);
  glBlendFunc(GL_ONE, GL_ONE);
  // The shine programs are set up with a normal map on unit 1 only, so the specular map of the lit
  // pass is removed.
  if (shaders_usable && multitexture()) bind_unit(2, 0);
  active_unit(0);
  glEnable(GL_TEXTURE_2D);
  bind_colour(sky_env_texture);
  // One part of the shine pass. The group is an index into group_maps, and the negative body
  // values select the two drawers that do not use a rigid body's pose.
  struct shine {
    model* m;
    int body;  // -1 skinned rider, -2 head
    int group;
    int drawn;
  };
  const shine shines[] = {
      {parts[BIKE_MODEL_FRAME], BIKE_FRAME, 0, 1},
      {parts[BIKE_MODEL_FORK_UPPER], BIKE_FORK_UPPER, 0, 1},
      {parts[BIKE_MODEL_FORK_LOWER], BIKE_FORK_LOWER, 1, !first_person_alive},
      {parts[BIKE_MODEL_SWINGARM], BIKE_SWINGARM, 1, !first_person_alive},
      {parts[BIKE_MODEL_FRONT_WHEEL], BIKE_FRONT_WHEEL, 2, !first_person_alive},
      {parts[BIKE_MODEL_REAR_WHEEL], BIKE_REAR_WHEEL, 2, !first_person_alive},
      {rider_model, -1, 3, rider_drawn},
      {parts[BIKE_MODEL_HEAD], -2, 4, view_mode == BIKE_VIEW_THIRD_PERSON},
      {parts[BIKE_MODEL_FRONT_PLATE], BIKE_FORK_UPPER, 5, 1},
      {parts[BIKE_MODEL_SIDE_PLATES], BIKE_FRAME, 5, 1},
      {parts[BIKE_MODEL_RIDER_PLATE], -1, 5, view_mode == BIKE_VIEW_THIRD_PERSON},
  };
  const texture_id group_maps[6] = {bike_tex[1], bike_tex[1], wheel_tex[1], rider_tex[1], helmet_tex[1], 0};
  // No group has the value -1, so the first part drawn always binds its map. The table is sorted
  // by group, which keeps program changes few.
  int bound_group = -1;
  for (const shine& s : shines) {
    if (!s.drawn || !model_has_envmap(s.m)) continue;
    if (s.group != bound_group) {
      bike_bind_envmap(group_maps[s.group]);
      bound_group = s.group;
    }
    if (s.body == -1)
      draw_skinned_part(c, s.m, 1);
    else if (s.body == -2)
      draw_head(c, s.m, 1);
    else
      draw_rigid_part(c, s.m, s.body, 1);
  }
  glColor4f(1, 1, 1, 1);
  hand_back_state();
}
