// The starter points series: a championship of two rounds on the starter
// track against ten robots, each round two heats and a main event.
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

void event(std::string& out, const char* name, const char* track, int minutes, int laps, bool main_event) {
  static const int heat[] = {10, 8, 6, 5, 4, 3, 2, 1};
  static const int main_race[] = {25, 20, 16, 13, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  static const int round[] = {50, 44, 40, 36, 32, 30, 28, 26, 24, 22, 20};
  static const int none[] = {0};
  out += std::string("\"") + name + "\" " + track + "\n" + std::to_string(minutes) + " " + std::to_string(laps) + "\n";
  out += main_event ? points(main_race, 15) : points(heat, 8);
  out += main_event ? points(round, 11) : points(none, 0);
}

}  // namespace

void gen_series(std::vector<gen_file>& out) {
  std::string s = "\"Rabbit Hill Cup\"\n10 Amateur\n";
  s += "40 41 45 50 54 60 65 70 80 85\n6\n";
  event(s, "Round 1 Heat 1", "rabbithill", 0, 2, false);
  event(s, "Round 1 Heat 2", "rabbithill", 0, 2, false);
  event(s, "Round 1 Main", "rabbithill", 0, 4, true);
  event(s, "Round 2 Heat 1", "rabbithill", 0, 2, false);
  event(s, "Round 2 Heat 2", "rabbithill", 0, 2, false);
  event(s, "Round 2 Main", "rabbithill", 5, 1, true);
  out.push_back({"rabbithill_cup.series", s});
}
