// The starter points series: the Rabbit Hill Cup, two rounds on Rabbit
// Hill against ten robots on 250 four-strokes, each round two heats and a
// main event; and the Two Tracks Championship, four rounds alternating
// between Rabbit Hill and Red Rock Quarry against twelve expert robots on
// 125 two-strokes, each round two motos whose points add up.
#include <string>

#include "tools/datagen.h"

namespace {

// Points for places 1, 2, ... of a table that runs out at place `count`.
std::string points(const int* table, int count) {
  std::string out;
  for (int place = 0; place < 160; place++) {
    out += std::to_string(place < count ? table[place] : 0);
    out += (place % 20 == 19) ? "\n" : " ";
  }
  return out;
}

struct table {
  const int* points;
  int count;
};

void event(std::string& out, const char* name, const char* track, int minutes, int laps, table place,
           table standings) {
  out += std::string("\"") + name + "\" " + track + "\n" + std::to_string(minutes) + " " + std::to_string(laps) + "\n";
  out += points(place.points, place.count);
  out += points(standings.points, standings.count);
}

const int NO_POINTS[] = {0};
const table NONE = {NO_POINTS, 0};

std::string rabbit_hill_cup() {
  static const int heat[] = {10, 8, 6, 5, 4, 3, 2, 1};
  static const int main_race[] = {25, 20, 16, 13, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  static const int round[] = {50, 44, 40, 36, 32, 30, 28, 26, 24, 22, 20};
  const table h = {heat, 8}, m = {main_race, 15}, r = {round, 11};
  std::string s = "\"Rabbit Hill Cup\"\n10 Amateur\n";
  s += "40 41 45 50 54 60 65 70 80 85\n6\n";
  event(s, "Round 1 Heat 1", "rabbithill", 0, 2, h, NONE);
  event(s, "Round 1 Heat 2", "rabbithill", 0, 2, h, NONE);
  event(s, "Round 1 Main", "rabbithill", 0, 4, m, r);
  event(s, "Round 2 Heat 1", "rabbithill", 0, 2, h, NONE);
  event(s, "Round 2 Heat 2", "rabbithill", 0, 2, h, NONE);
  event(s, "Round 2 Main", "rabbithill", 5, 1, m, r);
  return s;
}

std::string two_tracks_championship() {
  // Moto points for places 1..20; the round's overall places score the same.
  static const int moto[] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  const table m = {moto, 20};
  struct round {
    const char* moto1;
    const char* moto2;
    const char* track;
    int laps;
  } rounds[] = {
      {"Round 1 Rabbit Hill Moto 1", "Round 1 Rabbit Hill Moto 2", "rabbithill", 3},
      {"Round 2 Red Rock Quarry Moto 1", "Round 2 Red Rock Quarry Moto 2", "quarry", 4},
      {"Round 3 Rabbit Hill Moto 1", "Round 3 Rabbit Hill Moto 2", "rabbithill", 3},
      {"Round 4 Red Rock Quarry Moto 1", "Round 4 Red Rock Quarry Moto 2", "quarry", 5},
  };
  std::string s = "\"Two Tracks Championship\"\n12 Expert\n";
  s += "20 22 23 25 27 29 31 32 34 35 37 39\n8\n";
  for (const round& r : rounds) {
    event(s, r.moto1, r.track, 0, r.laps, m, NONE);
    event(s, r.moto2, r.track, 0, r.laps, m, m);
  }
  return s;
}

}  // namespace

void gen_series(std::vector<gen_file>& out) {
  out.push_back({"rabbithill_cup.series", rabbit_hill_cup()});
  out.push_back({"two_tracks.series", two_tracks_championship()});
}
