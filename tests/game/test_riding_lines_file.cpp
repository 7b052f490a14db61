// Riding-lines files: write, read back, and damaged or hostile files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "bike/riding_line.h"
#include "game/options.h"
#include "game/riding_lines_file.h"
#include "../bike/robot_lines_fixture.h"
#include "../track/track_fixture.h"

using namespace robot_test;
using namespace terrain_test;
using namespace track_test;

namespace {

const char* TRACK = "linetrack";

std::string data_file() { return data_dir() + "/" + TRACK + "/lines_novice"; }

// A file of the header, then per segment its count and records.
std::string record(int points, const char* stats = "100 200 5 90 180 500 1000 1") {
  std::string s = std::to_string(points) + " " + stats + "\n";
  for (int i = 0; i < points; i++) s += "[" + std::to_string(i) + ".5 1 2] 30 -0.25\n";
  return s;
}

int read_text(const std::string& text) {
  write_file(data_file(), text);
  return riding_lines_load("lines_novice");
}

int lines_in(int row) {
  int n = 0;
  for (int k = 0; k < RIDING_LINE_SLOTS; k++) n += slot(row, k).point_count > 0;
  return n;
}

// A line's recorded, driven, best and total times and crashes, in the
// order the file stores them.
std::vector<int> record_fields(const riding_line& l) {
  return {l.recorded_segment_ticks, l.recorded_following_ticks, l.times_driven,       l.best_segment_ticks,
          l.best_following_ticks,   l.total_segment_ticks,      l.total_following_ticks, l.crashes};
}

class RidingLinesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    use_found_track(TRACK);
    table(1, 1);
    learn_lines = 1;
  }
  void TearDown() override {
    robot_lines_free();
    learn_lines = 0;
  }
};

}  // namespace

TEST_F(RidingLinesFile, WriteReadRoundTrip) {
  straight(slot(0, 0), 1, 2, 4, -31.5f);
  slot(0, 0).points[2].roll = 0.125f;
  driven(slot(0, 0), 7, 700, 2);
  slot(0, 0).recorded_segment_ticks = 333;
  slot(0, 0).recorded_following_ticks = 666;
  slot(0, 0).best_segment_ticks = 90;
  slot(0, 0).best_following_ticks = 190;
  straight(slot(1, 3), 5, 6, 2);
  ASSERT_EQ(riding_lines_save("lines_novice"), 1);
  ASSERT_EQ(riding_lines_load("lines_novice"), 2);

  const riding_line& a = slot(0, 0);
  ASSERT_EQ(a.point_count, 4);
  EXPECT_EQ(record_fields(a), (std::vector<int>{333, 666, 7, 90, 190, 700, 1400, 2}));
  EXPECT_FLOAT_EQ(a.points[3].x, 10);
  EXPECT_FLOAT_EQ(a.points[3].z, 2);
  EXPECT_FLOAT_EQ(a.points[1].speed, -31.5f);
  EXPECT_FLOAT_EQ(a.points[2].roll, 0.125f);
  // Used slots are written in order and read into the first slots.
  EXPECT_EQ(slot(1, 0).point_count, 2);
  EXPECT_NE(slot(1, 0).id, 0);
  EXPECT_NE(slot(1, 0).id, a.id);
  EXPECT_EQ(slot(1, 3).point_count, 0);
  EXPECT_EQ(read_file(home_dir() + TRACK + "/lines_novice").substr(0, 9), "ct03 2\n1\n");
}

TEST_F(RidingLinesFile, NothingIsWrittenWithoutLearning) {
  straight(slot(0, 0), 1, 2, 4);
  learn_lines = 0;
  EXPECT_EQ(riding_lines_save("lines_amateur"), 0);
  EXPECT_EQ(read_file(home_dir() + TRACK + "/lines_amateur"), "");
}

TEST_F(RidingLinesFile, AFileOfAnotherCourseOrFormatIsIgnored) {
  struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"three segments", "ct03 3\n1\n" + record(2) + "0\n0\n"},
      {"old header", "ct02 2\n1\n" + record(2) + "0\n"},
      {"no header", record(2)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_text(c.text), 0) << c.what;
    EXPECT_EQ(lines_in(0) + lines_in(1), 0) << c.what;
  }
  // A missing file leaves the table empty too.
  EXPECT_EQ(riding_lines_load("lines_expert"), 0);
}

TEST_F(RidingLinesFile, DamagedRecordsLeaveTheirSlotEmpty) {
  struct {
    const char* what;
    std::string text;
    int row0, row1;
  } cases[] = {
      // The second point breaks off: the record is lost, and the reading
      // that goes on from there takes the rest of the file for garbage.
      {"truncated point", "ct03 2\n2\n" + record(2) + "3 1 2 3 4 5 6 7 8\n[1 2 3] 4 5\n[1 2\n1\n" + record(3), 1, 0},
      // A record short of one point stops where the next record begins:
      // its slot stays empty and the next record takes the next slot.
      {"point missing", "ct03 2\n3\n" + record(2) + "2 1 2 3 4 5 6 7 8\n[1 2 3] 4 5\n" + record(3) + "1\n" + record(4),
       2, 1},
      // Records that read nothing at all end the segment at once, however
      // many the count claims.
      {"count far past the records", "ct03 2\n2000000000\n" + record(2) + "junk\n", 1, 0},
      {"count far past the end", "ct03 2\n2000000000\n" + record(2), 1, 0},
      {"short statistics", "ct03 2\n1\n3 1 2 3\n[1 2 3] 4 5\n1\n" + record(2), 0, 0},
      // A count far beyond what the file holds allocates nothing of it.
      {"lying count", "ct03 2\n1\n999999999 1 2 3 4 5 6 7 8\n[1 2 3] 4 5\n1\n" + record(2), 0, 0},
      {"huge count", "ct03 2\n1\n16000 1 2 3 4 5 6 7 8\n[1 2 3] 4 5\n0\n", 0, 0},
      {"negative count", "ct03 2\n1\n-5 1 2 3 4 5 6 7 8\n1\n" + record(2), 0, 1},  // reading goes on
      {"not a number", "ct03 2\n1\n2 1 2 3 4 5 6 7 8\n[1 2 3] nan 5\n[1 2 3] 4 5\n0\n", 0, 0},
      {"whole", "ct03 2\n1\n" + record(2) + "1\n" + record(3), 1, 1},
  };
  for (const auto& c : cases) {
    read_text(c.text);
    if (std::string(c.what) == "point missing") {
      EXPECT_EQ(slot(0, 1).point_count, 0);
      EXPECT_EQ(slot(0, 2).point_count, 3);
      EXPECT_EQ(slot(1, 0).point_count, 4);
    }
    EXPECT_EQ(lines_in(0), c.row0) << c.what;
    EXPECT_EQ(lines_in(1), c.row1) << c.what;
    for (int r = 0; r < 2; r++)
      for (int k = 0; k < RIDING_LINE_SLOTS; k++)
        if (slot(r, k).point_count > 0) {
          EXPECT_TRUE(slot(r, k).points) << c.what;
          EXPECT_NE(slot(r, k).id, 0) << c.what;
        }
  }
}

TEST_F(RidingLinesFile, ASegmentKeepsItsFirst45Lines) {
  std::string text = "ct03 2\n50\n";
  for (int k = 0; k < 50; k++) text += record(k < 45 ? 2 : 3);
  text += "1\n" + record(4);
  EXPECT_EQ(read_text(text), 46);
  EXPECT_EQ(lines_in(0), 45);
  for (int k = 0; k < RIDING_LINE_SLOTS; k++) EXPECT_EQ(slot(0, k).point_count, 2) << k;
  // The records beyond the 45th were read past, not lost with the rest.
  EXPECT_EQ(slot(1, 0).point_count, 4);
}

TEST_F(RidingLinesFile, StatisticsAreKeptInRange) {
  struct {
    const char* stats;
    int runs, total_segment, total_following, crashes;
  } cases[] = {
      // The mean stays: 140000000 / 70000 = 2000 ticks.
      {"100 200 70000 90 180 70000000 140000000 10", 35000, 35000000, 70000000, 5},
      {"100 200 5 90 180 500 1000 200000", 1, 100, 200, 50000},  // halved twice, runs with it
      {"100 200 1 90 180 500 200000000 0", 1, 500, 100000000, 0},  // no half to take: clamped
      {"100 200 -3 90 180 -500 1000 -2", 0, 0, 1000, 0},
  };
  for (const auto& c : cases) {
    read_text("ct03 2\n1\n" + record(2, c.stats) + "0\n");
    const riding_line& l = slot(0, 0);
    EXPECT_EQ(l.times_driven, c.runs) << c.stats;
    EXPECT_EQ(l.total_segment_ticks, c.total_segment) << c.stats;
    EXPECT_EQ(l.total_following_ticks, c.total_following) << c.stats;
    EXPECT_EQ(l.crashes, c.crashes) << c.stats;
  }
}

// A record of no points is still a record: its statistics are stored and
// it takes the next id; the record after it takes the one after that.
TEST_F(RidingLinesFile, ARecordWithoutPointsKeepsItsFieldsAndAnId) {
  EXPECT_EQ(read_text("ct03 2\n2\n" + record(0, "100 200 6 90 180 500 1000 1") + record(2) + "0\n"), 1);
  const riding_line& empty = slot(0, 0);
  EXPECT_EQ(empty.point_count, 0);
  EXPECT_FALSE(empty.points);
  EXPECT_EQ(record_fields(empty), (std::vector<int>{100, 200, 6, 90, 180, 500, 1000, 1}));
  EXPECT_NE(empty.id, 0);
  EXPECT_EQ(slot(0, 1).point_count, 2);
  EXPECT_EQ(slot(0, 1).id, empty.id + 1);
  // Written back, only lines with points remain.
  ASSERT_EQ(riding_lines_save("lines_novice"), 1);
  EXPECT_EQ(read_file(home_dir() + TRACK + "/lines_novice").substr(0, 11), "ct03 2\n1\n2 ");
}

// A damaged home copy shadows the data folder's lines. The copy holding more
// lines is read, the log says so, and the save after learning keeps them.
TEST_F(RidingLinesFile, ADamagedHomeCopyGivesWayToTheDataFoldersLines) {
  const std::string home_file = home_dir() + TRACK + "/lines_novice";
  const std::string shipped = "ct03 2\n2\n" + record(2) + record(3) + "1\n" + record(4);
  struct {
    const char* what;
    std::string home;
    int lines;  // what the load gives
    const char* logged;
  } cases[] = {
      {"cut short", "ct03 2\n2\n" + record(2) + "3 1 2", 3, "is damaged (1 lines read): reading the data folder's (3 lines)"},
      {"another course", "ct03 5\n1\n" + record(2), 3, "is damaged (0 lines read): reading the data folder's (3 lines)"},
      {"damaged but fuller", "ct03 2\n3\n" + record(2) + record(3) + record(2) + "2\n" + record(4) + "[1 2", 4,
       "is damaged: 4 lines read from it"},
      {"whole", "ct03 2\n1\n" + record(5) + "0\n", 1, nullptr},
  };
  for (const auto& c : cases) {
    write_file(data_file(), shipped);
    write_file(home_file, c.home);
    const std::string mark = log_file_mark();
    EXPECT_EQ(riding_lines_load("lines_novice"), c.lines) << c.what;
    const std::string logged = log_file_after(mark);
    if (c.logged)
      EXPECT_NE(logged.find(std::string("\"") + TRACK + "/lines_novice\" " + c.logged), std::string::npos)
          << c.what << ": " << logged;
    else
      EXPECT_EQ(logged.find("damaged"), std::string::npos) << c.what << ": " << logged;
    // Saved after learning, the table written is the one read.
    ASSERT_EQ(riding_lines_save("lines_novice"), 1) << c.what;
    EXPECT_EQ(riding_lines_load("lines_novice"), c.lines) << c.what;
  }
  unlink(home_file.c_str());
}
