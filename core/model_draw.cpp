// Model meshes: tangents, skinning, environment coordinates, drawing
// through display lists, vertex arrays or immediate mode, and the "mesh2"
// export.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>

#include "core/gfx.h"
#include "core/model.h"
#include "core/shared_state.h"
#include "core/texture.h"
#include "core/vfs.h"

namespace {

// Draws model meshes and prepares the arrays they are drawn from. A draw call picks one level of
// detail and walks its list of meshes: the ordinary pass runs up to the first environment-mapped
// mesh, the environment pass takes only the mapped ones. For each mesh the pose is computed first,
// then, without shaders, the reflection coordinates that depend on it, and then the mesh goes out
// by display list, immediate mode or vertex arrays. Tangents have to be computed before skinning,
// which reads their bind copy.
const float TINY = 1.0f / 1048576.0f;  // 2^-20
const float TWO_PI = 6.2831853f;

float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A zero vector stays zero rather than turning into NaN.
void normalise3(float* v) {
  float l = length3(v);
  if (l > 0) {
    v[0] /= l;
    v[1] /= l;
    v[2] /= l;
  }
}

// The products are held in locals until all three are known, so out may be the same array as a or
// b.
void cross3(const float* a, const float* b, float* out) {
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Tangents travel as the texture coordinates of unit 1, which takes a second unit and the entry
// point that selects the client-side unit.
int tangents_to_unit1() { return shaders_usable && gl_caps.texture_units > 1 && gl_ext.glClientActiveTextureARB; }

// Serves both direct drawing and the compiling of display lists. Indices are passed on unchecked,
// so they must already lie inside the vertices.
void draw_arrays(const model_mesh* m) {
  if (m->vertex_count == 0 || m->triangle_count == 0) return;
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, m->positions);
  glNormalPointer(GL_FLOAT, 0, m->normals);
  const int unit1 = tangents_to_unit1();
  // Each unit has its own coordinate pointer. Selecting unit 0 again before the uvs are set keeps
  // them from replacing the tangent pointer.
  if (unit1) {
    gl_ext.glClientActiveTextureARB(GL_TEXTURE1_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, 0, m->tangents);
    gl_ext.glClientActiveTextureARB(GL_TEXTURE0_ARB);
  }
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 0, m->uvs);
  glDrawElements(GL_TRIANGLES, 3 * m->triangle_count, GL_UNSIGNED_INT, m->triangles);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  // The enable flag is per unit too; left on, later draws would go on reading this mesh's
  // tangents.
  if (unit1) {
    gl_ext.glClientActiveTextureARB(GL_TEXTURE1_ARB);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl_ext.glClientActiveTextureARB(GL_TEXTURE0_ARB);
  }
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // Unlike the client state calls above, this one is recorded while a list is compiled, so
  // replaying the list also selects unit 0.
  if (gl_caps.multitexture && gl_ext.glActiveTextureARB) gl_ext.glActiveTextureARB(GL_TEXTURE0_ARB);
}

void draw_immediate(const model_mesh* m) {
  const int unit1 = shaders_usable && gl_caps.texture_units > 1 && gl_ext.glMultiTexCoord3fvARB;
  glBegin(GL_TRIANGLES);
  for (int i = 0; i < 3 * m->triangle_count; i++) {
    const int k = m->triangles[i];
    // Attributes come before glVertex3fv, which emits the vertex with whatever values are current
    // at that moment.
    if (unit1) gl_ext.glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, m->tangents + 3 * k);
    glNormal3fv(m->normals + 3 * k);
    glTexCoord2fv(m->uvs + 2 * k);
    glVertex3fv(m->positions + 3 * k);
  }
  glEnd();
}

// A list freezes the arrays, so it suits only meshes whose arrays stay put. Bones rewrite the
// positions, and without shaders an environment-mapped mesh (shininess -1) gets new coordinates
// for each eye.
int wants_list(const model_mesh* m) { return m->bone_count == 0 && (shaders_usable || m->shininess >= 0); }

// A missing list is made at the first draw. If that fails, display_list stays 0 and the mesh is
// drawn from its arrays.
void draw_mesh(model_mesh* m) {
  verts_drawn += m->vertex_count;
  tris_drawn += m->triangle_count;
  if (!m->display_list && wants_list(m)) model_build_display_list(m);
  if (m->display_list)
    glCallList(m->display_list);
  else if (no_vertex_arrays)
    draw_immediate(m);
  else
    draw_arrays(m);
}

// Without a full set of bone arrays nothing is posed, and a mesh with bones is drawn in whatever
// pose was computed last.
void pose(model_mesh* m, const float* binds, const float* positions, const float* rotations, int bones) {
  if (bones >= 1 && binds && positions && rotations) model_skin(m, binds, positions, rotations, bones);
}

void draw_ordinary(const model* m, const float position[3], const float* binds, const float* positions,
                   const float* rotations, int bones) {
  if (!m || !tex_gl_ready) return;
  // The const is cast away because posing and list building write to the mesh.
  for (model_mesh* mesh = (model_mesh*)model_choose_level(m, position); mesh; mesh = mesh->next) {
    // This ends the pass instead of skipping the mesh, so ordinary meshes are drawn only if they
    // stand before the first mapped one.
    if (mesh->env_mapped) break;
    glMaterialfv(GL_FRONT, GL_SPECULAR, mesh->specular);
    // GL refuses a shininess above 128 and would keep the previous one.
    float s = mesh->shininess < 0.125f ? 0.125f : (mesh->shininess > 128 ? 128 : mesh->shininess);
    glMaterialf(GL_FRONT, GL_SHININESS, s);
    pose(mesh, binds, positions, rotations, bones);
    draw_mesh(mesh);
  }
}

void draw_env(const model* m, const float eye[3], const float position[3], const float rotation[9],
              const float* binds, const float* positions, const float* rotations, int bones) {
  if (!m || !tex_gl_ready) return;
  for (model_mesh* mesh = (model_mesh*)model_choose_level(m, position); mesh; mesh = mesh->next) {
    if (!mesh->env_mapped) continue;
    pose(mesh, binds, positions, rotations, bones);
    // Has to follow the pose, since it reads the posed positions and normals, and to precede the
    // draw, which reads the uvs it writes.
    if (!shaders_usable && eye && position && rotation) model_env_coords(mesh, eye, position, rotation);
    const float a = mesh->specular[3];
    // The alpha is multiplied into the colour: alpha 0.5 with red 0.8 gives red 0.4, and the alpha
    // passed to GL stays 1.
    glColor4f(a * mesh->specular[0], a * mesh->specular[1], a * mesh->specular[2], 1);
    // Coordinates computed here change every frame: no display list.
    if (!shaders_usable && mesh->display_list) {
      // A list compiled while shaders were usable still holds the coordinates of that time; once
      // it is gone, the branches below read the fresh arrays.
      if (tex_gl_ready) glDeleteLists(mesh->display_list, 1);
      mesh->display_list = 0;
    }
    verts_drawn += mesh->vertex_count;
    tris_drawn += mesh->triangle_count;
    if (mesh->display_list)
      glCallList(mesh->display_list);
    else if (no_vertex_arrays)
      draw_immediate(mesh);
    else
      draw_arrays(mesh);
  }
}

// Writes one block: the count, then a vector per line with a comma after all but the last. A size
// other than 3 means two floats per entry. A failed write clears ok for good, but the remaining
// lines are still attempted.
int put_vectors(stream* s, const char* title, const float* v, int count, int size) {
  int ok = vfs_printf(s, "\t%s {\n\t\t%d\n", title, count) >= 0;
  for (int i = 0; i < count; i++) {
    const char* sep = i + 1 < count ? "," : "";
    if (size == 3)
      ok &= vfs_printf(s, "\t\t<%f,%f,%f>%s\n", v[3 * i], v[3 * i + 1], v[3 * i + 2], sep) >= 0;
    else
      ok &= vfs_printf(s, "\t\t<%f,%f>%s\n", v[2 * i], v[2 * i + 1], sep) >= 0;
  }
  ok &= vfs_printf(s, "\t}\n") >= 0;
  return ok;
}

}  // namespace

void model_build_display_list(model_mesh* m) {
  if (!tex_gl_ready || m->display_list || !wants_list(m)) return;
  GLuint list = glGenLists(1);
  // Zero means GL had no list to give; the mesh then keeps drawing from its arrays.
  if (!list) return;
  glNewList(list, GL_COMPILE);
  // glDrawElements copies the vertex data into the list here, so later changes to the arrays do
  // not show in it.
  draw_arrays(m);
  glEndList();
  m->display_list = list;
}

// Sums a tangent from each triangle into its three corners, then normalises the sums. It reads the
// current positions, so it belongs before any posing: afterwards the bind tangents would be
// derived from a pose.
void model_compute_tangents(model_mesh* m) {
  const int v = m->vertex_count;
  float* t = m->tangents;
  for (int i = 0; i < 3 * v; i++) t[i] = 0;
  for (int k = 0; k < m->triangle_count; k++) {
    const int32_t* c = m->triangles + 3 * k;
    // The reader refuses such files; a mesh built elsewhere gets the same
    // care.
    if (c[0] < 0 || c[0] >= v || c[1] < 0 || c[1] >= v || c[2] < 0 || c[2] >= v) continue;
    const float *p0 = m->positions + 3 * c[0], *p1 = m->positions + 3 * c[1], *p2 = m->positions + 3 * c[2];
    const float *t0 = m->uvs + 2 * c[0], *t1 = m->uvs + 2 * c[1], *t2 = m->uvs + 2 * c[2];
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1], du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
    // The determinant of the two uv edges. Near zero they are almost parallel or have no length,
    // and the division below would blow up.
    const float det = du1 * dv2 - du2 * dv1;
    float tangent[3];
    if (std::fabs(det) < TINY) {
      // Degenerate mapping: a barely counting tangent along the longer edge.
      const float l1 = length3(e1), l2 = length3(e2);
      const float* e = l2 < l1 ? e1 : e2;
      const float l = l2 < l1 ? l1 : l2;
      if (l > 0) {
        // Short enough to be outweighed by a properly mapped neighbour, yet not zero, so a vertex
        // with nothing else still gets a unit tangent.
        for (int i = 0; i < 3; i++) tangent[i] = e[i] / l * TINY;
      } else {
        tangent[0] = TINY;
        tangent[1] = tangent[2] = 0;
      }
    } else {
      float b[3], n[3], tb[3];
      for (int i = 0; i < 3; i++) {
        // Solves e1 = du1 T + dv1 B and e2 = du2 T + dv2 B. With e1 = (2,0,0) at uv step (1,0) and
        // e2 = (0,2,0) at (0,1), det is 1, T is (2,0,0) and B is (0,2,0).
        tangent[i] = (e1[i] * dv2 - e2[i] * dv1) / det;
        b[i] = (e2[i] * du1 - e1[i] * du2) / det;
      }
      // The edges are crossed as e2 by e1, so the test below turns the tangent round when det is
      // positive. In the example n is (0,0,-4) and tb is (0,0,4); their product of -16 makes the
      // tangent (-2,0,0).
      cross3(e2, e1, n);
      cross3(tangent, b, tb);
      if (tb[0] * n[0] + tb[1] * n[1] + tb[2] * n[2] <= 0)
        for (float& x : tangent) x = -x;
    }
    for (int j = 0; j < 3; j++)
      for (int i = 0; i < 3; i++) t[3 * c[j] + i] += tangent[i];
  }
  // A vertex that no triangle uses keeps a zero tangent.
  for (int i = 0; i < v; i++) normalise3(t + 3 * i);
  // Fills the bind half that model_skin starts from.
  if (m->bone_count > 0)
    for (int i = 0; i < 3 * v; i++) t[3 * v + i] = t[i];
}

// Blends each vertex from the bind half into the posed half. The bind values are never written, so
// repeated poses do not build up error.
void model_skin(model_mesh* m, const float* binds, const float* positions, const float* rotations, int bones) {
  // The weights are laid out bone_count to a vertex, so another count would read the wrong ones;
  // the mesh then keeps its last pose.
  if (!m || bones != m->bone_count || bones <= 0) return;
  const int v = m->vertex_count;
  for (int i = 0; i < v; i++) {
    const float* p = m->positions + 3 * v + 3 * i;
    const float* n = m->normals + 3 * v + 3 * i;
    const float* t = m->tangents + 3 * v + 3 * i;
    const float* w = m->weights + (size_t)bones * i;
    float op[3] = {0, 0, 0}, on[3] = {0, 0, 0}, ot[3] = {0, 0, 0};
    for (int b = 0; b < bones; b++) {
      if (!(w[b] > 0)) continue;
      const float* q = binds + 3 * b;
      const float* tr = positions + 3 * b;
      const float* r = rotations + 9 * b;
      // The offset from the bone's bind position is rotated, then moved to where the bone is now.
      // Unrotated, a vertex at (0,3,0) on a bone bound at (0,1,0) and now at (5,1,0) lands at
      // (5,3,0).
      const float d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
      for (int k = 0; k < 3; k++) {
        op[k] += w[b] * (r[k] * d[0] + r[3 + k] * d[1] + r[6 + k] * d[2] + tr[k]);
        on[k] += w[b] * (r[k] * n[0] + r[3 + k] * n[1] + r[6 + k] * n[2]);
        ot[k] += w[b] * (r[k] * t[0] + r[3 + k] * t[1] + r[6 + k] * t[2]);
      }
    }
    // A blend of differently rotated vectors comes out shorter than one. Positions get no such
    // correction and rely on weights that sum to 1.
    normalise3(on);
    normalise3(ot);
    for (int k = 0; k < 3; k++) {
      m->positions[3 * i + k] = op[k];
      m->normals[3 * i + k] = on[k];
      m->tangents[3 * i + k] = ot[k];
    }
  }
}

// Maps a direction onto a disc around (0.5, 0.5), with the angle from +y as the radius: straight
// up is the centre, and (1,0,0) gives 0.25 and so (0.75, 0.5).
void model_env_uv(const float w_in[3], float uv[2]) {
  float w[3] = {w_in[0], w_in[1], w_in[2]};
  const float l = length3(w);
  if (!(l > 0) || !std::isfinite(l)) {
    uv[0] = uv[1] = 0.5f;
    return;
  }
  for (float& x : w) x /= l;
  // Rounding can put a vertical direction's y just past 1, where acos
  // gives NaN.
  const float y = w[1] > 1 ? 1 : (w[1] < -1 ? -1 : w[1]);
  const float h = std::sqrt(w[0] * w[0] + w[2] * w[2]);
  const float a = std::acos(y) / TWO_PI;
  // Straight down has the largest radius but no heading to lay it along, so it takes the centre as
  // well.
  if (h > 0) {
    uv[0] = 0.5f + w[0] / h * a;
    uv[1] = 0.5f + w[2] / h * a;
  } else {
    uv[0] = uv[1] = 0.5f;
  }
}

// Reflects the view direction at each vertex and overwrites the mesh's uvs. The view vector is
// brought into model space once, which spares rotating every position and normal. The rotation's
// transpose serves as its inverse, so it must not scale. Rows are read as x' = r0 x + r1 y + r2 z,
// the other way round from the bone rotations in model_skin.
void model_env_coords(model_mesh* m, const float eye[3], const float position[3], const float r[9]) {
  const float d[3] = {position[0] - eye[0], position[1] - eye[1], position[2] - eye[2]};
  const float e[3] = {r[0] * d[0] + r[3] * d[1] + r[6] * d[2], r[1] * d[0] + r[4] * d[1] + r[7] * d[2],
                      r[2] * d[0] + r[5] * d[1] + r[8] * d[2]};
  for (int i = 0; i < m->vertex_count; i++) {
    const float* p = m->positions + 3 * i;
    float n[3] = {m->normals[3 * i], m->normals[3 * i + 1], m->normals[3 * i + 2]};
    normalise3(n);
    const float u[3] = {e[0] + p[0], e[1] + p[1], e[2] + p[2]};
    const float un = u[0] * n[0] + u[1] * n[1] + u[2] * n[2];
    // Mirrors u at the plane of n: u = (1,-1,0) with n = (0,1,0) gives un = -1 and (1,1,0).
    const float rr[3] = {u[0] - 2 * un * n[0], u[1] - 2 * un * n[1], u[2] - 2 * un * n[2]};
    const float w[3] = {r[0] * rr[0] + r[1] * rr[1] + r[2] * rr[2], r[3] * rr[0] + r[4] * rr[1] + r[5] * rr[2],
                        r[6] * rr[0] + r[7] * rr[1] + r[8] * rr[2]};
    model_env_uv(w, m->uvs + 2 * i);
  }
}

// The position only chooses the level; no matrix is set here, so the vertices go out in model
// coordinates.
void model_draw(model* m, const float eye[3], const float position[3], const float rotation[9],
                const float* binds, const float* positions, const float* rotations, int bones) {
  (void)eye;
  (void)rotation;
  draw_ordinary(m, position, binds, positions, rotations, bones);
}

void model_draw_envmap(model* m, const float eye[3], const float position[3], const float rotation[9],
                       const float* binds, const float* positions, const float* rotations, int bones) {
  draw_env(m, eye, position, rotation, binds, positions, rotations, bones);
}

void model_draw_rigid(model* m, const float eye[3], const float position[3], const float rotation[9]) {
  model_draw(m, eye, position, rotation, nullptr, nullptr, nullptr, 0);
}

void model_draw_envmap_rigid(model* m, const float eye[3], const float position[3], const float rotation[9]) {
  model_draw_envmap(m, eye, position, rotation, nullptr, nullptr, nullptr, 0);
}

// Draws this one mesh and does not follow next. The indices are checked because glVertex3fv reads
// straight from the array.
void model_draw_wireframe(const model_mesh* m) {
  if (!m || !tex_gl_ready) return;
  for (int k = 0; k < m->triangle_count; k++) {
    const int32_t* c = m->triangles + 3 * k;
    if (c[0] < 0 || c[0] >= m->vertex_count || c[1] < 0 || c[1] >= m->vertex_count || c[2] < 0 ||
        c[2] >= m->vertex_count)
      continue;
    glBegin(GL_LINE_LOOP);
    for (int j = 0; j < 3; j++) glVertex3fv(m->positions + 3 * c[j]);
    glEnd();
  }
}

// Writes the first mesh only, and for one with bones the current pose rather than the bind values.
// Returns 0 if any write failed.
int model_export_mesh2(const model* m, stream* s) {
  if (!m || !s) return 0;
  int ok = vfs_printf(s, "mesh2 {\n") >= 0;
  ok &= put_vectors(s, "vertex_vectors", m->positions, m->vertex_count, 3);
  ok &= put_vectors(s, "normal_vectors", m->normals, m->vertex_count, 3);
  ok &= put_vectors(s, "uv_vectors", m->uvs, m->vertex_count, 2);
  ok &= vfs_printf(s, "\tface_indices {\n\t\t%d\n", m->triangle_count) >= 0;
  for (int k = 0; k < m->triangle_count; k++) {
    const int32_t* c = m->triangles + 3 * k;
    ok &= vfs_printf(s, "\t\t<%d,%d,%d>%s\n", c[0], c[1], c[2], k + 1 < m->triangle_count ? "," : "") >= 0;
  }
  ok &= vfs_printf(s, "\t}\n}\n") >= 0;
  return ok;
}
