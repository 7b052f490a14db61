// Mesh decimation for the coarser levels of detail of the part models.
#pragma once
#include <cstddef>
#include <vector>

// One corner vertex of a generated mesh: position, normal, texture
// coordinates and, for the rider, its bone (bone2 >= 0: half of each).
struct gen_mesh_vertex {
  float p[3], n[3], u, v;
  int bone, bone2;
};

// Reduces a triangle mesh to at most target triangles (fewer when no
// further collapse keeps the surface sound) by collapsing edges in the
// order of the least quadric error. Corners that share a position move
// together; every surviving vertex keeps an original position, and a
// corner keeps its own normal and texture coordinates unless a corner of
// the same position and nearly the same normal can stand for it, so creases
// and texture bands stay. An edge between different bones never collapses.
// Deterministic: the same mesh always gives the same result.
void gen_decimate(std::vector<gen_mesh_vertex>& verts, std::vector<int>& tris, size_t target);
