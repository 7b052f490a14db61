// Statues, depth-sorted billboards and lens flares in the race scene.
#pragma once
#include <cstdint>

struct billboard;
struct statue;

// Fixed values of the billboard order and the flare test.
constexpr float BILLBOARD_KEY_SCALE = 1024.0f;
constexpr double BILLBOARD_KEY_OFFSET = 16777216.0;  // 2^24
enum { FLARE_BRIGHTNESS_THRESHOLD = 223 };
constexpr float FLARE_DEPTH_THRESHOLD = 0.4f;

// Statues (and the other track objects) seen from eye: a lit pass, then
// the environment-mapped shine.
void scene_draw_track_objects(const float eye[3]);
// One statue; env_pass 0 draws its lit meshes, 1 its environment-mapped ones.
void scene_draw_track_object(statue* s, const float eye[3], int env_pass);
// Of count statues listed in index order, those one frame seen from eye
// draws: all when they come to at most most_statues statues and
// most_triangles triangles at the levels they are drawn at, or else the
// nearest that fit. The list keeps them in its order; their count.
int scene_budget_statues(const statue* all, int32_t* list, int count, const float eye[3], int64_t most_statues,
                         int64_t most_triangles);
// The billboards, sorted by depth; sets billboards_drawn.
void scene_draw_billboards(const float eye[3], const float rotation[9]);
// The track's lens flares over the finished view.
void scene_draw_lens_flares(const float eye[3], const float rotation[9]);

// The steps of the billboard drawing, for the benchmark and the tests.
// The depth key of a dot product with the camera's back axis.
int32_t scene_billboard_key(double dot);
// Sorts count billboard indices by their depth keys, ascending and stable,
// in four byte passes through scratch (count entries); the result is back
// in list.
void scene_radix_sort_billboards(int32_t* list, int32_t* scratch, int count, const billboard* all);
// Brings billboards of one texture together within the lookahead window
// where no billboard between them overlaps the one moved, seen from eye;
// right is the camera's horizontal right vector.
void scene_regroup_billboards(int32_t* list, int count, const billboard* all, const float eye[3],
                              const float right[3], int lookahead);
// 1 when a and b overlap in direction, seen from eye in the ground plane.
int scene_billboards_overlap(const billboard* a, const billboard* b, const float eye[3], const float right[3]);
// Of count billboards listed back to front, the nearest that one frame
// draws: at most `most` of the track's own, a copy of the billboard just
// nearer and the roost's clods not counted. The farther ones leave the
// front of the list; the count left.
int scene_budget_billboards(int32_t* list, int count, const billboard* all, int64_t most);
// Keys, the front-of-eye list, sort, budget and regrouping of the current track's
// billboards into billboard_sort_list (ended by -1); the count listed, or
// -1 when the camera looks straight up or down and nothing is drawn.
int scene_order_billboards(const float eye[3], const float rotation[9]);
