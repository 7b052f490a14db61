// Billboards with their tints, statues, flaggers, the object grid, the
// writers, and a bike's contacts with the statues the grid finds near it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bike/dynamics.h"
#include "bike/physics_guard.h"
#include "tests/bike/bike_test_support.h"
#include "track/terrain.h"
#include "track_fixture.h"

using namespace terrain_test;
using namespace track_test;

namespace {

const billboard& bb(int i) { return ((const billboard*)billboards.data)[i]; }
const statue& st(int i) { return ((const statue*)statues.data)[i]; }

std::vector<int> cell(int cx, int cz) {
  const growable_array& c = object_grid[cz * OBJECT_GRID_SIDE + cx];
  return std::vector<int>((const int32_t*)c.data, (const int32_t*)c.data + c.count);
}

// A field of this size for the cell formula; no heights (ground at 0).
struct world_of {
  float old;
  explicit world_of(float size) : old(current_terrain->world_size) { current_terrain->world_size = size; }
  ~world_of() { current_terrain->world_size = old; }
};

}  // namespace

TEST(TrackObjects, BillboardTints) {
  fresh_objects();
  struct {
    const char* name;
    uint8_t tint[3];
    const char* texture;
  } cases[] = {
      {"#ff8000#cone.png", {255, 128, 0}, "cone.png"},
      {"#A0b1C2#@x/flag.png", {0xa0, 0xb1, 0xc2}, "@x/flag.png"},
      {"#ff8g00#cone.png", {255, 255, 255}, "#ff8g00#cone.png"},
      {"#abcdef", {255, 255, 255}, "#abcdef"},
      {"plain.png", {255, 255, 255}, "plain.png"},
  };
  for (const auto& c : cases) {
    int i = track_add_billboard(1, 2, 3, 4, 0.5f, c.name);
    EXPECT_EQ(bb(i).tint[0], c.tint[0]) << c.name;
    EXPECT_EQ(bb(i).tint[1], c.tint[1]) << c.name;
    EXPECT_EQ(bb(i).tint[2], c.tint[2]) << c.name;
    EXPECT_EQ(bb(i).tint[3], 255) << c.name;
    EXPECT_STREQ(bb(i).name, c.texture) << c.name;
  }
  EXPECT_EQ(billboards.count, 5);
  EXPECT_EQ(billboard_sort_list.count, 10);
  EXPECT_FLOAT_EQ(bb(0).y, 2.0f);  // no ground: the height above it
  EXPECT_EQ(track_add_billboard(0, 0, 0, 1, 1, nullptr), 5);
  EXPECT_FALSE(bb(5).name);
  fresh_objects();
}

TEST(TrackObjects, GridCellsAndMembership) {
  world_of field(1024.0f);
  // clamp(floor((c / W - 0.125) * 4/3 * 8), 0, 7)
  const struct {
    float c;
    int cell;
  } cells[] = {{-50, 0}, {0, 0}, {127, 0}, {230, 1}, {520, 4}, {895, 7}, {1024, 7}, {5000, 7}, {NAN, 0}};
  for (const auto& c : cells) EXPECT_EQ(track_grid_cell(c.c), c.cell) << c.c;

  write_file(data_dir() + "/ball.shp", "1 0 0 0 5 1 100 10\n");
  fresh_objects();
  msg_log_clear();
  track_add_statue(0, 0, 600, 0, nullptr, nullptr, "ball.shp");           // x cell 0 only
  track_add_statue(224, 0, 320, 0, nullptr, nullptr, "ball.shp");         // across x cells 0 and 1, z 1 and 2
  track_add_statue(500, 0, 500, 0, nullptr, nullptr, nullptr);            // no shape: never listed
  track_add_statue(700, 0, 700, 4.0f, nullptr, nullptr, "missing.shp");  // missing: warned, not listed
  EXPECT_TRUE(log_has("Warning: missing shape file missing.shp"));
  ASSERT_TRUE(st(0).shape);
  track_rebuild_object_grid();
  EXPECT_EQ(cell(0, 4), std::vector<int>{0});
  EXPECT_EQ(cell(1, 4), std::vector<int>{});
  for (int cz : {1, 2})
    for (int cx : {0, 1}) EXPECT_EQ(cell(cx, cz), std::vector<int>{1}) << cx << " " << cz;
  int listed = 0;
  for (const growable_array& c : object_grid) listed += c.count;
  EXPECT_EQ(listed, 5);
  // Rebuilding lists everything once again, not twice.
  track_rebuild_object_grid();
  listed = 0;
  for (const growable_array& c : object_grid) listed += c.count;
  EXPECT_EQ(listed, 5);

  // Heading 4: camera-facing at distance 2^4, seated upright.
  EXPECT_FLOAT_EQ(st(3).facing_distance, 16.0f);
  EXPECT_FLOAT_EQ(st(0).facing_distance, 0.0f);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 9; k++) EXPECT_FLOAT_EQ(st(3).rotation[k], identity[k]);
  fresh_objects();
}

TEST(TrackObjects, WritersKeepWhatWasRead) {
  use_found_track("objects");
  const std::string dir = data_dir() + "/objects";
  // Textures do not load here (no GL), the shape is missing, one name is
  // unsafe: every name still saves as it was read.
  const std::string billboards_text =
      "[1.000000 0.500000 2.000000] 3.000000 0.750000 tree.png\n"
      "[4.000000 0.000000 5.000000] 6.000000 1.000000 #ff8000#cone.png\n"
      "[7.000000 0.000000 8.000000] 1.000000 1.000000 ../outside.png\n";
  const std::string statues_text =
      "[10.000000 1.000000 20.000000] 0.500000 @bale.qm @bale.ppm @gone.shp\n"
      "[30.000000 0.000000 40.000000] 4.000000 null null null\n";
  write_file(dir + "/billboards", "  [ 1 0.5 2 ] 3 0.75 tree.png\n[ 4 0 5 ] 6 1 #ff8000#cone.png\n"
                                  "[ 7 0 8 ] 1 1 ../outside.png\n[ bad");
  write_file(dir + "/statues", statues_text);
  fresh_objects();
  track_add_billboard(0, 0, 0, 1, 1, nullptr);  // stands for the clods: not saved
  track_add_statue(0, 0, 0, 0, "@startgate.qm", nullptr, nullptr);
  first_track_billboard = billboards.count;
  first_track_statue = statues.count;
  track_read_billboards();
  track_read_statues();
  ASSERT_EQ(billboards.count, 4);
  ASSERT_EQ(statues.count, 3);
  EXPECT_EQ(bb(2).tint[1], 128);
  EXPECT_FALSE(st(1).shape);
  EXPECT_FALSE(st(2).model_name);

  ASSERT_EQ(track_save_billboards(), 1);
  ASSERT_EQ(track_save_statues(), 1);
  EXPECT_EQ(read_file(home_dir() + "objects/billboards"), billboards_text);
  EXPECT_EQ(read_file(home_dir() + "objects/statues"), statues_text);

  // Reading the saved files gives the same files again.
  write_file(dir + "/billboards", billboards_text);
  fresh_objects();
  track_read_billboards();
  track_read_statues();
  ASSERT_EQ(track_save_billboards(), 1);
  ASSERT_EQ(track_save_statues(), 1);
  EXPECT_EQ(read_file(home_dir() + "objects/billboards"), billboards_text);
  EXPECT_EQ(read_file(home_dir() + "objects/statues"), statues_text);

  // Saved while its shape file was missing, the statue gets its shape back
  // once the file is there again ("null" would have lost it for good).
  write_file(data_dir() + "/gone.shp", "1 0 0 0 2 1 100 10\n");
  fresh_objects();
  track_read_statues();
  ASSERT_EQ(statues.count, 2);
  ASSERT_TRUE(st(0).shape);
  EXPECT_STREQ(shape_name(st(0).shape), "@gone.shp");
  unlink((data_dir() + "/gone.shp").c_str());

  // A save that cannot put its file in place says so on screen, since the
  // editor shows "Saved!" whatever its writers report. A folder in the way
  // is found before anything is written, as a file that cannot be opened.
  const std::string saved = home_dir() + "objects/statues";
  unlink(saved.c_str());
  make_dirs(saved + "/in-the-way");
  {
    const told_since told;
    EXPECT_EQ(track_save_statues(), 0);
    EXPECT_TRUE(told.shown("Can't open 'statues'"));
    EXPECT_TRUE(temporaries_in(home_dir() + "objects").empty());
  }
  rmdir((saved + "/in-the-way").c_str());
  rmdir(saved.c_str());
  fresh_objects();
}

// With the string pool full, a statue read with new names holds them as
// empty: it saves them as none, so the file reads back whole, not as a
// line whose names shift into the next record.
int statues_past_the_full_pool() {
  use_found_track("fullpool");
  // Long texts until one does not fit, then short ones until none does.
  for (int k = 0; string_pool_intern(("filler-" + std::to_string(k) + std::string(1000, 'f')).c_str())[0]; k++) {
  }
  for (int k = 0; string_pool_intern(std::to_string(k).c_str())[0]; k++) {
  }
  fresh_objects();
  track_add_statue(10, 1, 20, 0.5f, "@new.qm", "@new.ppm", "@new.shp");
  track_add_statue(30, 0, 40, 4, "@other.qm", nullptr, nullptr);
  if (st(0).model_name == nullptr || st(0).model_name[0]) return 2;  // the pool took it
  if (track_save_statues() != 1) return 3;
  fresh_objects();
  track_read_statues();
  if (statues.count != 2) return 4;
  for (int i = 0; i < 2; i++)
    if (st(i).model_name || st(i).texture_name || st(i).shape_name) return 5;
  return st(1).heading == 4 ? 0 : 6;
}

TEST(TrackObjects, StatuesWhoseNamesThePoolCouldNotHoldSaveAsNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(statues_past_the_full_pool()), ::testing::ExitedWithCode(0), "");
  unlink((home_dir() + "fullpool/statues").c_str());
  rmdir((home_dir() + "fullpool").c_str());
}

TEST(TrackObjects, Flaggers) {
  use_found_track("flag");
  fresh_objects();
  // Three checkpoints, so flagger gates clamp to -1..2.
  write_file(tmp_dir() + "/gates", "checkpoints:\n1 [ 0 0 0 ] [ 1 0 0 ]\n1 [ 1 0 0 ] [ 1 0 0 ]\n1 [ 2 0 0 ] [ 1 0 0 ]\n"
                                   "firstlap: 0 1 2\nnormallap: 0 1 2\n");
  track_load_timing_gates((tmp_dir() + "/gates").c_str());
  ASSERT_EQ(checkpoint_count, 3);
  write_file(data_dir() + "/flag/flaggers",
             "[ 1 0 2 ] [ 3 0 4 ] 5.5 0.5 2.5\ns0.png s1.png s2.png s3.png s4.png\n"
             "[ 6 1 7 ] 5 0.4\ngreen.png half.png white.png checker.png\n"
             "[ 8 0 9 ] 5 0.5 2 7 -4 -1 yellow.png waving.png\n"
             "[ 10 0 11 ] 5 0.5 0 1 -1 -1 one.png\n");
  track_reset_flaggers();
  track_read_flaggers();
  EXPECT_EQ(start_flagger.billboard, 0);
  EXPECT_FLOAT_EQ(start_flagger.end[2], 4.0f);
  EXPECT_FLOAT_EQ(start_flagger.duration, 2.5f);
  EXPECT_FLOAT_EQ(bb(0).height, 5.5f);
  EXPECT_STREQ(bb(0).name, "s0.png");
  EXPECT_EQ(lap_flagger.billboard, 1);
  EXPECT_FLOAT_EQ(bb(1).y, 1.0f);
  ASSERT_EQ(flaggers.count, 2);  // the last one lacks its second texture
  const flagger* f = (const flagger*)flaggers.data;
  const int want[4] = {2, 2, -1, -1};
  for (int k = 0; k < 4; k++) EXPECT_EQ(f[0].checkpoints[k], want[k]) << k;
  EXPECT_EQ(f[0].billboard, 2);
  EXPECT_EQ(f[1].billboard, 3);
  EXPECT_STREQ(bb(3).name, "one.png");
  fresh_objects();
}

// A bike among ball statues laid over the borders of the grid cells (48 ft
// on its 512 ft field): what it meets through the grid, contact by contact,
// against colliding it with the statues one by one in a given order.
class StatueGridContacts : public flat_field_bike_test {
 protected:
  void SetUp() override {
    start(40);
    track_create_object_arrays();
  }
  void TearDown() override {
    track_free_objects();
    for (const std::string& f : files_) remove(f.c_str());
    flat_field_bike_test::TearDown();
  }
  std::vector<std::string> files_;
  // The whole bike moved so that its frame stands at (x, z).
  void frame_to(float x, float z) {
    const dReal* f = dBodyGetPosition(b->bodies[BIKE_FRAME]);
    bike_translate(b, (float)(x - f[0]), 0, (float)(z - f[2]));
  }
  // A statue of one ball of radius r centred at (dx, dy, dz) from the frame.
  int ball(float dx, float dy, float dz, float r) {
    return statue_of("ball-" + std::to_string(r) + ".shp", "1\n0 0 0 " + std::to_string(r) + " 0.5 10000 500\n",
                     dx, dy, dz);
  }
  // A statue of the shape file of this name and text, at (dx, dy, dz) from
  // the frame.
  int statue_of(const std::string& name, const std::string& text, float dx, float dy, float dz) {
    // In the home folder: the data folder is the game's own here.
    if (std::find(files_.begin(), files_.end(), home_dir() + name) == files_.end()) {
      files_.push_back(home_dir() + name);
      write_file(files_.back(), text);
    }
    const dReal* f = dBodyGetPosition(b->bodies[BIKE_FRAME]);
    return track_add_statue((float)f[0] + dx, (float)f[1] + dy - 10, (float)f[2] + dz, 0, nullptr, nullptr,
                            ("@" + name).c_str());
  }
  int statues_hit_at(int tick) const {
    int n = 0;
    for (int i = 0; i < statues.count; i++) n += st(i).last_hit_tick == tick;
    return n;
  }
  std::vector<physics_queued_contact> through_grid() {
    physics_contact_queue queue;
    physics_queue_contacts(&queue);
    track_collide_bike_with_statues(b);
    physics_queue_contacts(nullptr);
    return queue.contacts;
  }
  // The contacts of the statues in this order, and whose each one is.
  std::vector<physics_queued_contact> one_by_one(const std::vector<int>& order, std::vector<int>* whose) {
    physics_contact_queue queue;
    physics_queue_contacts(&queue);
    for (int i : order) {
      statue& s = ((statue*)statues.data)[i];
      const float at[3] = {s.x, s.y, s.z};
      const size_t before = queue.contacts.size();
      EXPECT_NE(bike_collide_object(b, s.shape, nullptr, at, s.rotation), 0) << "statue " << i << " touches";
      whose->resize(queue.contacts.size(), i);
      EXPECT_GT(queue.contacts.size(), before);
    }
    physics_queue_contacts(nullptr);
    return queue.contacts;
  }
  static void expect_same(const std::vector<physics_queued_contact>& got,
                          const std::vector<physics_queued_contact>& want, const std::vector<int>& whose) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); k++) {
      const dContactGeom &g = got[k].contact.geom, &w = want[k].contact.geom;
      EXPECT_TRUE(got[k].first == want[k].first && got[k].second == want[k].second && g.depth == w.depth &&
                  g.pos[0] == w.pos[0] && g.pos[1] == w.pos[1] && g.pos[2] == w.pos[2] &&
                  g.normal[0] == w.normal[0] && g.normal[1] == w.normal[1] && g.normal[2] == w.normal[2])
          << "contact " << k << ", statue " << whose[k] << "'s";
    }
  }
};

// The frame on the corner of four cells: the statues of those cells, each
// once and in index order, whichever cells list it.
TEST_F(StatueGridContacts, SeveralCellsMergeInIndexOrder) {
  frame_to(256, 256);
  ball(0.6f, -0.3f, 0.6f, 0.4f);    // 0: cell (4, 4) only
  ball(0, 0.5f, 0, 0.5f);           // 1: on the corner, all four
  ball(-0.6f, -0.3f, -0.6f, 0.4f);  // 2: (3, 3)
  ball(0, -0.3f, 1, 0.5f);          // 3: across x, (3, 4) and (4, 4)
  ball(0.6f, -0.3f, -0.6f, 0.4f);   // 4: (4, 3)
  ball(1, -0.3f, 0, 0.5f);          // 5: across z, (4, 3) and (4, 4)
  ball(-0.6f, -0.3f, 0.6f, 0.4f);   // 6: (3, 4)
  track_rebuild_object_grid();
  ASSERT_EQ(cell(3, 3), (std::vector<int>{1, 2}));
  ASSERT_EQ(cell(4, 3), (std::vector<int>{1, 4, 5}));
  ASSERT_EQ(cell(3, 4), (std::vector<int>{1, 3, 6}));
  ASSERT_EQ(cell(4, 4), (std::vector<int>{0, 1, 3, 5}));
  current_tick = 77;
  const std::vector<physics_queued_contact> got = through_grid();
  for (int i = 0; i < statues.count; i++) EXPECT_EQ(((statue*)statues.data)[i].last_hit_tick, 77) << i;
  std::vector<int> whose;
  const std::vector<physics_queued_contact> want = one_by_one({0, 1, 2, 3, 4, 5, 6}, &whose);
  expect_same(got, want, whose);
}

// The frame inside one cell: that cell's list as it stands, put out of
// index order here so that a merge or a sort on this path would show.
TEST_F(StatueGridContacts, OneCellTakesItsListAsItIs) {
  frame_to(232, 232);
  ball(0.6f, -0.3f, 0.6f, 0.4f);
  ball(-0.6f, -0.3f, -0.6f, 0.4f);
  ball(0, 0.5f, 0, 0.5f);
  object_grid[3 * OBJECT_GRID_SIDE + 3].count = 0;
  for (int i : {2, 0, 1}) track_grid_add_object(i);
  ASSERT_EQ(cell(3, 3), (std::vector<int>{2, 0, 1}));
  const std::vector<physics_queued_contact> got = through_grid();
  std::vector<int> whose;
  const std::vector<physics_queued_contact> want = one_by_one({2, 0, 1}, &whose);
  expect_same(got, want, whose);
}

// The frame moved across two statues and out of reach of both: wherever a
// statue touches the bike it is near, and wherever none is near the
// statues' half makes no contact.
TEST_F(StatueGridContacts, NearWheneverAStatueMayTouch) {
  frame_to(256, 256);
  ball(0, 0.5f, 0, 0.5f);      // on the corner of four cells
  ball(3, -0.3f, 0, 0.4f);     // in the next cell along x
  track_rebuild_object_grid();
  int near = 0, touched = 0, far = 0;
  for (int k = -48; k <= 60; k++) {
    frame_to(256 + k * 0.25f, 256 + k * 0.0625f);
    const int n = track_statue_near_bike(b);
    const int touches = !through_grid().empty();
    EXPECT_TRUE(n || !touches) << "step " << k;
    near += n;
    touched += touches;
    far += !n;
  }
  EXPECT_GT(touched, 0);
  EXPECT_GT(near, touched);  // near but not touching, at the edge of reach
  EXPECT_GT(far, 0);
}

// Statues of one shape hold one instance of it between them; one let go
// (as the editor's delete does) leaves the others theirs.
TEST_F(StatueGridContacts, StatuesOfOneShapeShareIt) {
  frame_to(232, 232);
  for (int k = 0; k < 3; k++) ball(0, 0.5f, 0, 0.5f);
  ball(0, 0.5f, 0, 0.25f);
  EXPECT_EQ(st(0).shape, st(1).shape);
  EXPECT_EQ(st(0).shape, st(2).shape);
  EXPECT_NE(st(0).shape, st(3).shape);
  shape_free_instance(st(0).shape);
  ((statue*)statues.data)[0].shape = nullptr;
  track_rebuild_object_grid();
  current_tick = 9;
  EXPECT_FALSE(through_grid().empty());
  EXPECT_EQ(statues_hit_at(9), 3);
  track_free_objects();
  track_create_object_arrays();
  ball(0, 0.5f, 0, 0.5f);  // the cache gives a fresh one after the last went
  track_rebuild_object_grid();
  EXPECT_FALSE(through_grid().empty());
}

// Hundreds of balls on the frame: a tick makes only so many contacts with
// them, and the next tick makes as many again.
TEST_F(StatueGridContacts, APileMakesBoundedContactsEachTick) {
  frame_to(232, 232);
  for (int k = 0; k < 400; k++) ball(0, 0.5f, 0, 0.5f);
  track_rebuild_object_grid();
  const std::string mark = log_file_mark();
  for (int tick : {20, 21}) {
    current_tick = tick;
    EXPECT_EQ(through_grid().size(), (size_t)BIKE_OBJECT_CONTACTS) << tick;
    EXPECT_GT(statues_hit_at(tick), 0);
    EXPECT_LT(statues_hit_at(tick), 400);
  }
  EXPECT_NE(log_file_after(mark).find("more track objects in reach than one tick meets"), std::string::npos);
}

// Statues of the largest shape, each touching the frame with one sphere:
// no more than the bound on the sphere pairs of a tick allows, the first
// counted like the rest; the largest shape still fits the bound alone.
TEST_F(StatueGridContacts, APileOfLargeShapesIsBoundedInSpherePairs) {
  frame_to(232, 232);
  std::string text = std::to_string((int)SHAPE_MAX_SPHERES) + "\n0 0 0 0.5 0.5 10000 500\n";
  // The rest far off the bike, yet within the shape's bounding radius.
  for (int k = 1; k < SHAPE_MAX_SPHERES; k++) text += "0 30 0 0.01 0.5 10000 500\n";
  for (int k = 0; k < 40; k++) statue_of("large.shp", text, 0, 0.5f, 0);
  track_rebuild_object_grid();
  const long pairs = bike_object_sphere_pairs(b, st(0).shape);
  ASSERT_GT(pairs, 0);
  ASSERT_LE(pairs, BIKE_OBJECT_SPHERE_PAIRS);
  current_tick = 30;
  through_grid();
  EXPECT_EQ(statues_hit_at(30), BIKE_OBJECT_SPHERE_PAIRS / pairs);
  // A bike whose rider is of the largest shape too: one statue alone is
  // past the bound, and none is met.
  shape* rider = b->part_shapes[BIKE_SHAPE_RIDER];
  b->part_shapes[BIKE_SHAPE_RIDER] = st(0).shape;
  ASSERT_GT(bike_object_sphere_pairs(b, st(0).shape), BIKE_OBJECT_SPHERE_PAIRS);
  current_tick = 31;
  through_grid();
  b->part_shapes[BIKE_SHAPE_RIDER] = rider;
  EXPECT_EQ(statues_hit_at(31), 0);
}

// A heap of statues in the cells about the bike but out of its reach is
// looked at only up to the tick's bound: a statue in reach past it is not
// met (the search answers "maybe near"); one fewer in the heap, it is.
TEST_F(StatueGridContacts, AHeapOutOfReachIsLookedAtOnlyUpToTheBound) {
  for (int64_t heap : {(int64_t)CAP_TICK_STATUE_VISITS, (int64_t)CAP_TICK_STATUE_VISITS - 1}) {
    track_free_objects();
    track_create_object_arrays();
    frame_to(232, 232);
    for (int64_t k = 0; k < heap; k++) ball(0, 20, 0, 0.5f);  // far above the bike
    const int near = ball(0, 0.5f, 0, 0.5f);
    track_rebuild_object_grid();
    EXPECT_EQ(track_statue_near_bike(b), 1) << heap;
    current_tick = 40;
    through_grid();
    EXPECT_EQ(st(near).last_hit_tick, heap == CAP_TICK_STATUE_VISITS ? 0 : 40) << heap;
  }
}

// Past the bound a tick meets no more statues, however little the next
// would cost: the rest of the list is not visited.
TEST_F(StatueGridContacts, PastTheBoundTheRestOfTheTickIsNotMet) {
  // Shapes one sphere short of the largest: the bound then leaves room for one ball after
  // the last of them that it meets. Inside one cell, and on the corner of
  // four.
  std::string text = std::to_string((int)SHAPE_MAX_SPHERES - 1) + "\n0 0 0 0.5 0.5 10000 500\n";
  for (int k = 2; k < SHAPE_MAX_SPHERES; k++) text += "0 30 0 0.01 0.5 10000 500\n";
  for (float spot : {232.0f, 256.0f}) {
    track_free_objects();
    track_create_object_arrays();
    frame_to(spot, spot);
    statue_of("large.shp", text, 0, 0.5f, 0);
    const long pairs = bike_object_sphere_pairs(b, st(0).shape);
    const long met = BIKE_OBJECT_SPHERE_PAIRS / pairs;
    for (long k = 0; k < met; k++) statue_of("large.shp", text, 0, 0.5f, 0);
    const int small = ball(0, 0.5f, 0, 0.5f);
    ASSERT_LE(met * pairs + bike_object_sphere_pairs(b, st(small).shape), BIKE_OBJECT_SPHERE_PAIRS);
    track_rebuild_object_grid();
    current_tick = spot == 232.0f ? 31 : 32;
    through_grid();
    EXPECT_EQ(statues_hit_at(current_tick), met) << spot;  // the large ones met; the one past them is refused
    EXPECT_EQ(st(small).last_hit_tick, 0) << spot;
  }
}
