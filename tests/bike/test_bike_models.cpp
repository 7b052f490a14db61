// The compiled-in model table, its lookup and the display conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "bike/bike.h"

namespace {

// The log is a ring and next is the slot to be written next, so the newest message sits one slot
// behind it. Adding MSG_LOG_LINES before taking 1 keeps the index from going negative: with next
// at 0 it gives the last slot.
std::string last_message() {
  int i = (msg_log.next + MSG_LOG_LINES - 1) % MSG_LOG_LINES;
  return msg_log.lines[i];
}

TEST(BikeModels, TableOrderAndClasses) {
  // The array is sized by the model count, so a surplus name does not compile and a missing one
  // leaves a null pointer that fails the name comparison.
  const char* names[BIKE_MODEL_COUNT] = {
      "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)",
      "rmz250(2008)", "yz250f(2008)", "cr125",        "kx125",        "rm125",        "yz125",
      "125sx",        "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)", "yz250f_se(2006)",
      "rs50cr",       "rs50kx",       "rs50rm",       "rs50yz"};
  for (int i = 0; i < BIKE_MODEL_COUNT; i++) {
    const bike_model& m = bike_model_table[i];
    EXPECT_STREQ(m.name, names[i]);
    // The classes are not one block each: entries 0 to 7 and 13 to 17 are 250f, 8 to 12 are 125,
    // and 18 onward are 50.
    const char* expected = i >= 18 ? "50" : (i >= 8 && i <= 12) ? "125" : "250f";
    EXPECT_STREQ(m.class_name, expected) << m.name;
    // Comparing addresses requires the lookup to return the table entry itself, not a copy, and
    // also fails if two entries share a name.
    EXPECT_EQ(bike_find_model(names[i]), &m);
  }
  EXPECT_EQ(bike_find_model("CR125"), nullptr);  // case-sensitive
  EXPECT_EQ(bike_find_model(nullptr), nullptr);
}

// Every full-throttle curve has the stated shape: flat start, a peak in
// 8000..10500 RPM of the class's height, zero at 13000..14000 RPM, and a
// tail falling in pairs.
TEST(BikeModels, FullThrottleCurvesHaveTheirShape) {
  for (const bike_model& m : bike_model_table) {
    SCOPED_TRACE(m.name);
    bool fifty = !strcmp(m.class_name, "50");
    float start = fifty ? 1 : 5, step = fifty ? 0.5f : 1;
    for (int i = 0; i < (fifty ? 10 : 5); i++) EXPECT_EQ(m.full_torque[i], start);
    // Entries are 500 RPM apart, so the bounds 16 and 21 are 8000 and 10500 RPM. The strict
    // comparison keeps the first of equal maxima.
    int peak = 0;
    for (int i = 1; i < 50; i++)
      if (m.full_torque[i] > m.full_torque[peak]) peak = i;
    EXPECT_GE(peak, 16);
    EXPECT_LE(peak, 21);
    if (!strcmp(m.class_name, "250f")) {
      EXPECT_GE(m.full_torque[peak], 18.0f);
      EXPECT_LE(m.full_torque[peak], 20.4f);
    } else if (!strcmp(m.class_name, "125")) {
      EXPECT_GE(m.full_torque[peak], 14.0f);
      EXPECT_LE(m.full_torque[peak], 17.5f);
    }
    // Finds the first entry that is no longer positive. The bound of 50 stops the search on a
    // curve that never falls to zero, which then fails the upper limit.
    int zero = 0;
    while (zero < 50 && m.full_torque[zero] > 0) zero++;
    EXPECT_GE(zero, 26);
    EXPECT_LE(zero, 28);
    // Integer division gives neighbouring entries the same value, counted back from the end: with
    // a step of 1, entries 49 and 48 are -11, 47 and 46 are -10, and 28 is -1. Entry 27 comes out
    // as 0, so a curve that reaches zero at 26 stays there for one more entry.
    for (int e = zero + 1; e < 50; e++) EXPECT_FLOAT_EQ(m.full_torque[e], -step * (11 - (49 - e) / 2)) << e;
  }
  // Two models share one curve; the others all differ.
  const bike_model* a = bike_find_model("yz250f(2007)");
  const bike_model* b = bike_find_model("yz250f_se(2006)");
  // A bytewise comparison of the whole array, so even a rounding difference in one entry counts as
  // a different curve.
  EXPECT_EQ(0, memcmp(a->full_torque, b->full_torque, sizeof a->full_torque));
  EXPECT_NE(0, memcmp(a->full_torque, bike_find_model("yz250f(2008)")->full_torque, sizeof a->full_torque));
}

TEST(BikeModels, ClosedThrottleCurvesByClass) {
  const bike_model* f = bike_find_model("kx250f(2009)");
  EXPECT_EQ(f->closed_torque[0], 2);
  EXPECT_EQ(f->closed_torque[3], 0);
  EXPECT_EQ(f->closed_torque[4], -1);
  EXPECT_EQ(f->closed_torque[5], -1);
  EXPECT_EQ(f->closed_torque[49], -23);
  const bike_model* c = bike_find_model("cr125");
  // Entries 25 and 26 are neighbours, which pins the one-unit step there as well as the level.
  EXPECT_FLOAT_EQ(c->closed_torque[10], -2.25f);
  EXPECT_FLOAT_EQ(c->closed_torque[25], -11);
  EXPECT_FLOAT_EQ(c->closed_torque[26], -12);
  EXPECT_FLOAT_EQ(c->closed_torque[49], -23);
  const bike_model* s = bike_find_model("rs50rm");
  EXPECT_FLOAT_EQ(s->closed_torque[14], -1.665f);
  EXPECT_FLOAT_EQ(s->closed_torque[26], -6);
  EXPECT_FLOAT_EQ(s->closed_torque[49], -11.5f);
}

TEST(BikeModels, GearsPartFilesAndSharedValues) {
  const bike_model* crf = bike_find_model("crf250(2009)");
  EXPECT_FLOAT_EQ(crf->gear_ratios[0], 15.0f / 7);
  // This model has no sixth ratio and its slot holds 0, while kx125 below fills the same slot with
  // 1.
  EXPECT_EQ(crf->gear_ratios[5], 0);
  EXPECT_FLOAT_EQ(crf->primary_ratio, 19.0f / 6);
  EXPECT_EQ(bike_model_front_sprocket(crf), 13);
  EXPECT_EQ(bike_model_rear_sprocket(crf), 51);
  EXPECT_STREQ(crf->part_files[BIKE_FILE_FRAME_MODEL], "@crf250_frame.qm");
  EXPECT_STREQ(crf->part_files[BIKE_FILE_FRAME_SHAPE], "@generic_frame.shp");
  EXPECT_STREQ(crf->part_files[BIKE_FILE_RIDER_PLATE_MODEL], "@rider_plate.qm");
  const bike_model* se = bike_find_model("yz250f_se(2006)");
  // The variant has its own texture but takes its frame and front plate from the yz250f files.
  EXPECT_STREQ(se->part_files[BIKE_FILE_BIKE_TEXTURE], "@yz250f_se.png");
  EXPECT_STREQ(se->part_files[BIKE_FILE_FRAME_MODEL], "@yz250f_frame.qm");
  EXPECT_STREQ(se->part_files[BIKE_FILE_FRONT_PLATE_MODEL], "@yz250f_front_plate.qm");
  const bike_model* kx50 = bike_find_model("rs50kx");
  EXPECT_STREQ(kx50->part_files[BIKE_FILE_SWINGARM_MODEL], "@kx125_swingarm.qm");
  EXPECT_STREQ(kx50->part_files[BIKE_FILE_BIKE_TEXTURE], "@kx125.png");
  EXPECT_FLOAT_EQ(kx50->engine_inertia, 0.0011935764f);
  EXPECT_FLOAT_EQ(bike_find_model("kx125")->gear_ratios[5], 1);
  // Compares addresses: the model must point at the shared skeleton points, not at equal values of
  // its own.
  EXPECT_EQ(crf->skeleton, rider_skeleton_points);
  EXPECT_FLOAT_EQ(crf->rider_mass, 4.6875f);
}

TEST(BikeModels, MissingNamesFallBackWithMessage) {
  struct {
    const char* requested;
    const char* chosen;
  } cases[] = {{"rm125x", "cr125"}, {"rs50", "kx250f(2009)"}, {"", "kx250f(2009)"}, {"crf250(2009)", nullptr}};
  for (auto& c : cases) {
    // Read before the call, since an exact match must leave the log position unmoved.
    int before = msg_log.next;
    const bike_model* m = bike_choose_model(c.requested);
    if (!c.chosen) {
      EXPECT_STREQ(m->name, c.requested);
      EXPECT_EQ(msg_log.next, before);
      continue;
    }
    EXPECT_STREQ(m->name, c.chosen);
    EXPECT_EQ(last_message(), std::string("bike info for '") + c.requested + "' not found using '" + c.chosen +
                                  "' instead");
  }
}

TEST(BikeModels, DisplayConversionsClampTheSetting) {
  const bike_model* m = &bike_model_table[0];
  struct {
    float (*f)(const bike_model*, float);
    float low, high;
  } cases[] = {
      {bike_model_fork_spring_display, 0.38f, 0.52f},
      {bike_model_fork_preload_display, 0, 25.4f},
      {bike_model_fork_oil_display, 127, 76.2f},
      {bike_model_shock_spring_display, 3.3f, 6.0f},
      {bike_model_shock_preload_display, 0, 8.382f},
  };
  // The oil display falls as its setting rises, from 127 to 76.2, so the clamp has to act on the
  // setting and not on the result. Its midpoint is 101.6.
  for (auto& c : cases) {
    EXPECT_NEAR(c.f(m, 0), c.low, 0.005f);
    EXPECT_NEAR(c.f(m, 1), c.high, 0.005f);
    EXPECT_EQ(c.f(m, 1.7f), c.f(m, 1));
    EXPECT_EQ(c.f(m, -1), c.f(m, 0));
    // NaN compares false with everything, so a plain pair of range tests would let it through. It
    // must act as 0, and a NaN result would fail here because NaN never equals anything.
    EXPECT_EQ(c.f(m, NAN), c.f(m, 0));
    EXPECT_NEAR(c.f(m, 0.5f), (c.low + c.high) / 2, 0.005f);
  }
}

}  // namespace
