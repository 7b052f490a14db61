// "timing_gates": the start gate, the checkpoints, the lap sequences and
// the writer.
#include <gtest/gtest.h>

#include <cmath>

#include "bike/physics_guard.h"
#include "bike/riding_line.h"
#include "tests/test_files.h"
#include "track_fixture.h"

using namespace terrain_test;
using namespace track_test;

namespace {

std::string gates_path() { return tmp_dir() + "/timing_gates"; }

void load_gates(const std::string& text) {
  fresh_objects();
  write_file(gates_path(), text);
  msg_log_clear();
  track_load_timing_gates(gates_path().c_str());
}

std::string checkpoints_text(int n) {
  std::string out = "checkpoints:\n";
  for (int k = 0; k < n; k++) out += "10 [ " + std::to_string(k * 10) + " 0 5 ] [ 1 0 0 ]\n";
  return out;
}

// Each test reads a course of its own: the next test, whatever it is,
// finds none.
class TrackCourse : public ::testing::Test {
 protected:
  void TearDown() override { fresh_objects(); }
};

}  // namespace

TEST_F(TrackCourse, EntriesAreNormalisedAndCounted) {
  load_gates(checkpoints_text(5) + "firstlap: 100007 -3 9 2\nnormallap: 1 100002 3\n");
  ASSERT_EQ(checkpoint_count, 5);
  ASSERT_EQ(first_lap_count, 4);
  ASSERT_EQ(normal_lap_count, 3);
  const int want[] = {100004, 0, 4, 2, 1, 100002, 3};
  for (int k = 0; k < 7; k++) EXPECT_EQ(gate_sequence[k], want[k]) << k;
  // -3, 9 and 2 count (below the mark before normalising); 100007 does not.
  EXPECT_EQ(first_lap_counted, 3);
  EXPECT_EQ(normal_lap_counted, 2);
  EXPECT_EQ(riding_line_segments, 5);
  ASSERT_TRUE(riding_line_table && robot_line_plans);
  const riding_line& last = riding_line_table[5 * RIDING_LINE_SLOTS - 1];
  EXPECT_EQ(last.point_count, 0);
  EXPECT_EQ(last.best_following_ticks, 1000000);
  EXPECT_EQ(last.recorded_segment_ticks, 1000000);
  EXPECT_EQ(robot_line_plans[5 * ROBOT_SKILL_TYPES - 1], 0);
  EXPECT_FLOAT_EQ(checkpoints[3].position[0], 30.0f);
  EXPECT_FLOAT_EQ(checkpoints[3].radius, 10.0f);
  EXPECT_EQ(start_gate_count, 0);  // the file starts with "checkpoints:"
  // Course position p: entry p in the first lap, then the normal lap over again.
  EXPECT_EQ(track_sequence_entry(3), 2);
  EXPECT_EQ(track_sequence_entry(4), 1);
  EXPECT_EQ(track_sequence_entry(8), 100002);
  EXPECT_EQ(track_sequence_entry(-1), -1);
}

// Each lap holds up to 256 entries of its own: a long first lap leaves the
// normal lap its full room.
TEST_F(TrackCourse, EachLapHoldsItsOwn256Entries) {
  auto lap = [](int n, int gate) {
    std::string e;
    for (int k = 0; k < n; k++) e += " " + std::to_string(gate);
    return e + "\n";
  };
  struct {
    int first, normal;
  } cases[] = {{200, 100}, {256, 100}, {256, 256}, {1, 256}};
  for (const auto& c : cases) {
    load_gates(checkpoints_text(3) + "firstlap:" + lap(c.first, 1) + "normallap:" + lap(c.normal, 2));
    ASSERT_EQ(first_lap_count, c.first) << c.first << "+" << c.normal;
    ASSERT_EQ(normal_lap_count, c.normal) << c.first << "+" << c.normal;
    EXPECT_EQ(first_lap_counted, c.first);
    EXPECT_EQ(normal_lap_counted, c.normal);
    EXPECT_EQ(riding_line_segments, c.first + c.normal);
    EXPECT_EQ(gate_sequence[c.first - 1], 1);
    EXPECT_EQ(gate_sequence[c.first + c.normal - 1], 2);
    EXPECT_EQ(track_sequence_entry(c.first + c.normal), 2);
  }
  // A 257th normal-lap entry is no section name: the reader stops before it
  // and keeps the course it has.
  load_gates(checkpoints_text(3) + "firstlap:" + lap(256, 1) + "normallap:" + lap(257, 2));
  EXPECT_EQ(first_lap_count, 256);
  EXPECT_EQ(normal_lap_count, 256);
}

// A track without a usable course is common (every new track in the
// editor): the course stays empty, the reason goes to the log only.
TEST_F(TrackCourse, RejectedCoursesAreEmptyAndOnlyLogged) {
  struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"every first-lap entry marked", checkpoints_text(3) + "firstlap: 100000 100001\nnormallap: 0 1\n"},
      {"no first lap", checkpoints_text(3) + "normallap: 0 1\n"},
      {"no normal lap", checkpoints_text(3) + "firstlap: 0 1\n"},
      {"no checkpoints section", "firstlap: 0 1\nnormallap: 0 1\n"},
      {"empty file", ""},
      {"more than 256 checkpoints", checkpoints_text(257) + "firstlap: 0\nnormallap: 0\n"},
      {"more than 256 first-lap entries", checkpoints_text(3) + "firstlap:" + [] {
         std::string e;
         for (int k = 0; k < 257; k++) e += " 1";
         return e;
       }() + "\nnormallap: 0\n"},
      {"a non-finite checkpoint", checkpoints_text(2) + "10 [ 1e999 0 0 ] [ 1 0 0 ]\n" + checkpoints_text(1).substr(13) +
                                      "firstlap: 0\nnormallap: 0\n"},
  };
  for (const auto& c : cases) {
    const std::string mark = log_file_mark();
    load_gates(c.text);
    EXPECT_EQ(checkpoint_count, 0) << c.what;
    EXPECT_FALSE(checkpoints) << c.what;
    EXPECT_FALSE(gate_sequence) << c.what;
    EXPECT_FALSE(riding_line_table) << c.what;
    EXPECT_EQ(msg_log.lines[0][0], 0) << c.what << ": " << msg_log.lines[0];
    EXPECT_NE(log_file_after(mark).find("No course: bad timing gates"), std::string::npos) << c.what;
  }
  fresh_objects();
  msg_log_clear();
  const std::string mark = log_file_mark();
  track_load_timing_gates((tmp_dir() + "/missing").c_str());
  EXPECT_EQ(checkpoint_count, 0);
  EXPECT_EQ(msg_log.lines[0][0], 0) << msg_log.lines[0];
  EXPECT_NE(log_file_after(mark).find("No course: can't open"), std::string::npos);
}

TEST_F(TrackCourse, StartGateSlotsAndTheirStatues) {
  load_gates("startinggate:\n[ 10 0 20 ] 4.0\n[ 1 2 3 ] -1\n[ 5 0 5 ] 1e999\n" + checkpoints_text(2) +
             "firstlap: 0 1\nnormallap: 0 1\n");
  ASSERT_EQ(start_gate_count, 2);  // the non-finite slot is dropped
  const float h = start_gate_slots[0].heading;
  EXPECT_NEAR(h, 4.0 - 2 * M_PI, 1e-5);
  EXPECT_FLOAT_EQ(start_gate_slots[1].heading, -1.0f);
  EXPECT_EQ(checkpoint_count, 2);
  ASSERT_EQ(statues.count, 2);
  const statue* s = (const statue*)statues.data + start_gate_slots[0].statue;
  // 3 ft behind the slot, opposite the heading.
  EXPECT_NEAR(s->x, 10 - 3 * std::sin(h), 1e-4);
  EXPECT_NEAR(s->z, 20 - 3 * std::cos(h), 1e-4);
  EXPECT_FLOAT_EQ(s->heading, h);
  EXPECT_STREQ(s->model_name, "@startgate.qm");
  EXPECT_STREQ(s->texture_name, "@startgate.ppm");
  EXPECT_STREQ(s->shape_name, "@startgate.shp");
  EXPECT_EQ(start_gate_slots[1].statue, 1);

  // The reader stops at 160 slots; the rest is not a section name.
  std::string many = "startinggate:\n";
  for (int k = 0; k < 161; k++) many += "[ 0 0 " + std::to_string(k) + " ] 0\n";
  const std::string mark = log_file_mark();
  load_gates(many + checkpoints_text(2) + "firstlap: 0\nnormallap: 1\n");
  EXPECT_EQ(start_gate_count, CAP_START_SLOTS);
  EXPECT_EQ(checkpoint_count, 0);
  EXPECT_NE(log_file_after(mark).find("more than 160 startinggate: entries"), std::string::npos);
  // Exactly at the cap, followed by the next section: nothing to say.
  const std::string full = log_file_mark();
  load_gates(many.substr(0, many.rfind('[')) + checkpoints_text(2) + "firstlap: 0\nnormallap: 1\n");
  EXPECT_EQ(checkpoint_count, 2);
  EXPECT_EQ(log_file_after(full).find("more than"), std::string::npos);
}

// A slot where the physics cannot move a bike, or its statue, is left out
// on reading; the slots around it and the course stay.
TEST_F(TrackCourse, StartGateSlotsBeyondTheFieldAreLeftOut) {
  const double edge = PHYSICS_FIELD_LIMIT;
  auto slot = [](double x, double y, double z, double heading) {
    char text[160];
    snprintf(text, sizeof text, "[ %.1f %.1f %.1f ] %.6f\n", x, y, z, heading);
    return std::string(text);
  };
  const std::string kept = slot(10, 0, 20, 0) + slot(edge - 1, 0, 20, 0) + slot(20, -(edge - 1), 30, 0);
  const std::string beyond = slot(1e5, 0, 1e5, 0) + slot(-edge - 1, 0, 20, 0) + slot(10, edge + 1, 20, 0) +
                             slot(10, 0, edge + 1, 0) +
                             // in the field, but its statue 3 ft behind it is not
                             slot(edge - 1, 0, 20, -M_PI / 2);
  const std::string mark = log_file_mark();
  load_gates("startinggate:\n" + beyond.substr(0, beyond.find('\n') + 1) + kept + beyond +
             checkpoints_text(2) + "firstlap: 0 1\nnormallap: 0 1\n");
  ASSERT_EQ(start_gate_count, 3);
  EXPECT_FLOAT_EQ(start_gate_slots[0].x, 10.0f);
  EXPECT_FLOAT_EQ(start_gate_slots[1].x, (float)(edge - 1));
  EXPECT_FLOAT_EQ(start_gate_slots[2].y, (float)-(edge - 1));
  EXPECT_EQ(statues.count, 3);
  EXPECT_EQ(start_gate_slots[2].statue, 2);
  EXPECT_EQ(checkpoint_count, 2);
  for (const char* line : msg_log.lines) EXPECT_FALSE(strstr(line, "beyond")) << line;
  EXPECT_NE(log_file_after(mark).find("6 start gate slots in '" + gates_path() + "' lie beyond the field"),
            std::string::npos);
}

TEST_F(TrackCourse, SaveAndReadBack) {
  use_found_track("course");
  load_gates("startinggate: [ 1.25 0 -2.5 ] 3 [ 7 0.5 8 ] -2.75\n" + checkpoints_text(4) +
             "12.345678 [ 1 2 3 ] [ -0.5 0 0.866 ]\nfirstlap: 100003 1 2\nnormallap: 4 100000 0 3\n");
  ASSERT_EQ(checkpoint_count, 5);
  std::vector<float> cps;
  for (int k = 0; k < checkpoint_count; k++) {
    cps.insert(cps.end(), checkpoints[k].position, checkpoints[k].position + 3);
    cps.insert(cps.end(), checkpoints[k].direction, checkpoints[k].direction + 3);
    cps.push_back(checkpoints[k].radius);
  }
  std::vector<int> seq(gate_sequence, gate_sequence + first_lap_count + normal_lap_count);
  const int f = first_lap_count, cf = first_lap_counted, cl = normal_lap_counted;
  ASSERT_EQ(track_save_timing_gates(), 1);
  const std::string saved = read_file(home_dir() + "course/timing_gates");
  EXPECT_EQ(saved.substr(0, 56), "startinggate:\n[1.250000 0.000000 -2.500000] 3.000000\n[7.");
  EXPECT_NE(saved.find("12.345678 [1.000000 2.000000 3.000000] [-0.500000 0.000000 0.866000]\n"), std::string::npos);
  EXPECT_NE(saved.find("firstlap:\n100003 1 2 \nnormallap:\n4 100000 0 3 \n"), std::string::npos);

  fresh_objects();
  track_load_timing_gates("@course/timing_gates");
  ASSERT_EQ(checkpoint_count, 5);
  EXPECT_EQ(first_lap_count, f);
  EXPECT_EQ(first_lap_counted, cf);
  EXPECT_EQ(normal_lap_counted, cl);
  EXPECT_EQ(std::vector<int>(gate_sequence, gate_sequence + first_lap_count + normal_lap_count), seq);
  for (int k = 0; k < checkpoint_count; k++) {
    const float got[7] = {checkpoints[k].position[0],  checkpoints[k].position[1],  checkpoints[k].position[2],
                          checkpoints[k].direction[0], checkpoints[k].direction[1], checkpoints[k].direction[2],
                          checkpoints[k].radius};
    for (int i = 0; i < 7; i++) EXPECT_NEAR(got[i], cps[k * 7 + i], 5e-7) << k << " " << i;
  }
  ASSERT_EQ(start_gate_count, 2);
  EXPECT_FLOAT_EQ(start_gate_slots[1].heading, -2.75f);
  EXPECT_FLOAT_EQ(start_gate_slots[1].y, 0.5f);
  // No temporary file stays behind.
  EXPECT_TRUE(temporaries_in(home_dir() + "course").empty());

  // A save that cannot be written says so and leaves the old file whole.
  msg_log_clear();
  {
    const file_size_cap full_disk(0);
    EXPECT_EQ(track_save_timing_gates(), 0);
  }
  EXPECT_TRUE(log_has("Can't write 'timing_gates'"));
  EXPECT_EQ(read_file(home_dir() + "course/timing_gates"), saved);
  EXPECT_TRUE(temporaries_in(home_dir() + "course").empty());
  fresh_objects();
}
