// Mesh decimation by half-edge collapses ordered by quadric error (the
// sum of squared distances to the planes of the faces a vertex stood on).
// Positions are welded first, so a model's corners of one position move as
// one; the collapse keeps the surviving end where it was, which needs no
// solve and keeps every vertex on the full model's surface. A collapse is
// refused when it would fold a face over, pinch the surface into a
// non-manifold fin, or join vertices of different bones.
#include "tools/gen_decimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>

namespace {

// Symmetric 4 x 4: aa ab ac ad bb bc bd cc cd dd.
struct quadric {
  double q[10] = {};
  void add_plane(double a, double b, double c, double d, double w) {
    const double v[10] = {a * a, a * b, a * c, a * d, b * b, b * c, b * d, c * c, c * d, d * d};
    for (int i = 0; i < 10; i++) q[i] += w * v[i];
  }
  void add(const quadric& o) {
    for (int i = 0; i < 10; i++) q[i] += o.q[i];
  }
  double error(const double p[3]) const {
    const double x = p[0], y = p[1], z = p[2];
    return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
           2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
  }
};

struct candidate {
  double cost;
  int from, to;
  uint32_t from_version, to_version;
  bool operator>(const candidate& o) const {
    if (cost != o.cost) return cost > o.cost;
    if (from != o.from) return from > o.from;
    return to > o.to;
  }
};

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct decimator {
  std::vector<gen_mesh_vertex> wedges;  // corner attributes
  std::vector<int> wedge_pos;
  std::vector<std::array<double, 3>> pos;
  std::vector<int> bone_key;  // -2: corners of several bones meet here
  std::vector<std::vector<int>> pos_wedges, pos_tris;
  std::vector<quadric> quadrics;
  std::vector<uint32_t> version;
  std::vector<char> dead;
  std::vector<std::array<int, 3>> tris;  // wedge indices
  std::vector<char> alive;
  size_t alive_count = 0;
  std::priority_queue<candidate, std::vector<candidate>, std::greater<candidate>> heap;

  int p_of(int tri, int k) const { return wedge_pos[tris[tri][k]]; }

  void normal(int tri, int moved, int to, double out[3]) const {
    double p[3][3];
    for (int k = 0; k < 3; k++) {
      const int q = p_of(tri, k) == moved ? to : p_of(tri, k);
      for (int i = 0; i < 3; i++) p[k][i] = pos[q][i];
    }
    const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
    const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    cross(e1, e2, out);
  }

  // The live triangles around a position, each once.
  std::vector<int> around(int p) {
    std::vector<int>& list = pos_tris[p];
    std::vector<int> out;
    for (int t : list)
      if (alive[t] && (p_of(t, 0) == p || p_of(t, 1) == p || p_of(t, 2) == p)) out.push_back(t);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    list = out;
    return out;
  }

  std::vector<int> neighbours(int p) {
    std::vector<int> out;
    for (int t : around(p))
      for (int k = 0; k < 3; k++)
        if (p_of(t, k) != p) out.push_back(p_of(t, k));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  void push(int from, int to) {
    if (bone_key[from] == -2 || bone_key[from] != bone_key[to]) return;
    quadric q = quadrics[from];
    q.add(quadrics[to]);
    const double* a = pos[from].data();
    const double* b = pos[to].data();
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    // Among collapses of no error (flat faces) the shortest go first.
    const double cost = std::max(0.0, q.error(b)) + 1e-6 * dot(d, d);
    heap.push({cost, from, to, version[from], version[to]});
  }

  // The corner of position to that stands for corner w moved there: one
  // of nearly the same normal (so a smooth surface stays smooth), else w's
  // own attributes at the new position (so a crease stays a crease).
  int remap(int w, int to) {
    const gen_mesh_vertex& a = wedges[w];
    int best = -1;
    double best_score = -1e30;
    for (int c : pos_wedges[to]) {
      const gen_mesh_vertex& b = wedges[c];
      const double n = (double)a.n[0] * b.n[0] + (double)a.n[1] * b.n[1] + (double)a.n[2] * b.n[2];
      if (n < 0.8) continue;
      const double score = n - 0.5 * (std::fabs((double)a.u - b.u) + std::fabs((double)a.v - b.v));
      if (score > best_score) {
        best_score = score;
        best = c;
      }
    }
    if (best >= 0) return best;
    gen_mesh_vertex moved = a;
    const gen_mesh_vertex& there = wedges[pos_wedges[to][0]];
    for (int i = 0; i < 3; i++) moved.p[i] = there.p[i];
    moved.bone = there.bone;
    moved.bone2 = there.bone2;
    wedges.push_back(moved);
    wedge_pos.push_back(to);
    pos_wedges[to].push_back((int)wedges.size() - 1);
    return (int)wedges.size() - 1;
  }

  bool collapse(int a, int b) {
    const std::vector<int> ta = around(a);
    std::vector<int> shared, moved;
    for (int t : ta) (p_of(t, 0) == b || p_of(t, 1) == b || p_of(t, 2) == b ? shared : moved).push_back(t);
    if (shared.empty()) return false;
    // The link condition: the ends may share no neighbour but the third
    // corners of the faces on the edge.
    std::vector<int> na = neighbours(a), nb = neighbours(b), common, thirds;
    std::set_intersection(na.begin(), na.end(), nb.begin(), nb.end(), std::back_inserter(common));
    for (int t : shared)
      for (int k = 0; k < 3; k++)
        if (p_of(t, k) != a && p_of(t, k) != b) thirds.push_back(p_of(t, k));
    std::sort(thirds.begin(), thirds.end());
    thirds.erase(std::unique(thirds.begin(), thirds.end()), thirds.end());
    if (common != thirds) return false;
    for (int t : moved) {
      double before[3], after[3];
      normal(t, -1, -1, before);
      normal(t, a, b, after);
      const double lb = std::sqrt(dot(before, before)), la = std::sqrt(dot(after, after));
      if (!(la > 1e-12) || dot(before, after) < 0.2 * la * lb) return false;
    }
    for (int t : shared) {
      alive[t] = 0;
      alive_count--;
    }
    for (int t : moved) {
      for (int k = 0; k < 3; k++)
        if (p_of(t, k) == a) tris[t][k] = remap(tris[t][k], b);
      pos_tris[b].push_back(t);
    }
    quadrics[b].add(quadrics[a]);
    dead[a] = 1;
    version[b]++;
    for (int n : neighbours(b)) {
      push(b, n);
      push(n, b);
    }
    return true;
  }
};

}  // namespace

void gen_decimate(std::vector<gen_mesh_vertex>& verts, std::vector<int>& tri_list, size_t target) {
  decimator d;
  d.wedges = verts;
  // Weld at the text's precision (1/1000 ft): a tube's seam and its caps
  // meet its sides at the same written position.
  std::map<std::array<long, 3>, int> welded;
  for (const gen_mesh_vertex& v : verts) {
    const std::array<long, 3> key = {std::lround((double)v.p[0] * 1000), std::lround((double)v.p[1] * 1000),
                                     std::lround((double)v.p[2] * 1000)};
    auto it = welded.find(key);
    int p;
    if (it == welded.end()) {
      p = (int)d.pos.size();
      welded[key] = p;
      d.pos.push_back({v.p[0], v.p[1], v.p[2]});
      d.bone_key.push_back(v.bone < 0 ? -1 : v.bone * 64 + (v.bone2 < 0 ? 63 : v.bone2));
      d.pos_wedges.emplace_back();
    } else {
      p = it->second;
      const int key2 = v.bone < 0 ? -1 : v.bone * 64 + (v.bone2 < 0 ? 63 : v.bone2);
      if (d.bone_key[p] != key2) d.bone_key[p] = -2;
    }
    d.wedge_pos.push_back(p);
    d.pos_wedges[p].push_back((int)d.wedge_pos.size() - 1);
  }
  // A welded corner takes the position its group is known by.
  for (size_t w = 0; w < d.wedges.size(); w++)
    for (int i = 0; i < 3; i++) d.wedges[w].p[i] = (float)d.pos[d.wedge_pos[w]][i];
  const size_t np = d.pos.size();
  d.pos_tris.resize(np);
  d.quadrics.resize(np);
  d.version.assign(np, 0);
  d.dead.assign(np, 0);
  std::map<std::pair<int, int>, int> edge_faces;
  for (size_t i = 0; i + 2 < tri_list.size(); i += 3) {
    const std::array<int, 3> t = {tri_list[i], tri_list[i + 1], tri_list[i + 2]};
    const int p0 = d.wedge_pos[t[0]], p1 = d.wedge_pos[t[1]], p2 = d.wedge_pos[t[2]];
    if (p0 == p1 || p1 == p2 || p0 == p2) continue;  // nothing to see
    const int id = (int)d.tris.size();
    d.tris.push_back(t);
    d.alive.push_back(1);
    double n[3];
    d.normal(id, -1, -1, n);
    const double l = std::sqrt(dot(n, n));
    if (l > 0) {
      const double* p = d.pos[p0].data();
      const double a = n[0] / l, b = n[1] / l, c = n[2] / l;
      for (int k = 0; k < 3; k++) d.quadrics[d.wedge_pos[t[k]]].add_plane(a, b, c, -(a * p[0] + b * p[1] + c * p[2]), l / 2);
    }
    for (int k = 0; k < 3; k++) {
      d.pos_tris[d.wedge_pos[t[k]]].push_back(id);
      const int u = d.wedge_pos[t[k]], v = d.wedge_pos[t[(k + 1) % 3]];
      edge_faces[{std::min(u, v), std::max(u, v)}]++;
    }
  }
  d.alive_count = d.tris.size();
  // An open edge keeps its place through a plane at right angles to its
  // face, weighted well above the faces.
  for (size_t id = 0; id < d.tris.size(); id++) {
    double n[3];
    d.normal((int)id, -1, -1, n);
    for (int k = 0; k < 3; k++) {
      const int u = d.p_of((int)id, k), v = d.p_of((int)id, (k + 1) % 3);
      if (edge_faces[{std::min(u, v), std::max(u, v)}] != 1) continue;
      const double e[3] = {d.pos[v][0] - d.pos[u][0], d.pos[v][1] - d.pos[u][1], d.pos[v][2] - d.pos[u][2]};
      double m[3];
      cross(e, n, m);
      const double l = std::sqrt(dot(m, m));
      if (!(l > 0)) continue;
      const double a = m[0] / l, b = m[1] / l, c = m[2] / l;
      const double* p = d.pos[u].data();
      const double w = 10 * dot(e, e);
      d.quadrics[u].add_plane(a, b, c, -(a * p[0] + b * p[1] + c * p[2]), w);
      d.quadrics[v].add_plane(a, b, c, -(a * p[0] + b * p[1] + c * p[2]), w);
    }
  }
  for (const auto& e : edge_faces) {
    d.push(e.first.first, e.first.second);
    d.push(e.first.second, e.first.first);
  }
  while (d.alive_count > target && !d.heap.empty()) {
    const candidate c = d.heap.top();
    d.heap.pop();
    if (d.dead[c.from] || d.dead[c.to] || d.version[c.from] != c.from_version || d.version[c.to] != c.to_version)
      continue;
    d.collapse(c.from, c.to);
  }
  // The corners still in use, in order of first use.
  std::vector<int> index(d.wedges.size(), -1);
  std::vector<gen_mesh_vertex> out_verts;
  std::vector<int> out_tris;
  for (size_t t = 0; t < d.tris.size(); t++) {
    if (!d.alive[t]) continue;
    for (int w : d.tris[t]) {
      if (index[w] < 0) {
        index[w] = (int)out_verts.size();
        out_verts.push_back(d.wedges[w]);
      }
      out_tris.push_back(index[w]);
    }
  }
  verts.swap(out_verts);
  tri_list.swap(out_tris);
}
