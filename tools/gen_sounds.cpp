// Engine sounds of the starter data: the ".braap" description of each
// engine class and the four-stroke's grid of recorded cycles ("SOUNDTABLE"
// with raw 16-bit samples), synthesised here from a small model of one
// firing: the exhaust pulse, the ringing of the pipe, valve-train ticks and
// combustion noise, each cycle a little different from the last.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/datagen.h"

namespace {

const double PI = 3.14159265358979323846;
const int RATE = 44100;

// A fixed generator, so the same sources give the same bytes.
struct noise {
  uint32_t state;
  double next() {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 8388608.0 - 1.0;
  }
};

std::string raw16(const std::vector<double>& samples) {
  std::string out;
  for (double v : samples) {
    double c = v < -1 ? -1 : (v > 1 ? 1 : v);
    int16_t s = (int16_t)lrint(c * 32767);
    out.push_back((char)(s & 0xff));
    out.push_back((char)((s >> 8) & 0xff));
  }
  return out;
}

// One four-stroke firing of period n samples at the given rpm and load.
void four_stroke_cycle(std::vector<double>& out, int n, double rpm, double load, noise& rng) {
  const double jitter = 1 + 0.08 * rng.next();
  const double pipe = 190 + rpm * 0.012;       // the header pipe's ringing, Hz
  const double body = 95 + rpm * 0.004;        // the silencer's boom, Hz
  const double decay = 0.010 + 0.008 * (1 - load);
  const double strength = (0.35 + 0.45 * load) * jitter;
  for (int i = 0; i < n; i++) {
    double t = (double)i / RATE;
    double phase = (double)i / n;
    // The pressure pulse as the exhaust valve opens, then its ringing.
    double pulse = strength * exp(-t / decay) * (sin(2 * PI * pipe * t) + 0.6 * sin(2 * PI * body * t + 0.7));
    // Under load the pulse is harsher: a soft clip adds its overtones.
    pulse = tanh(pulse * (1.2 + 1.5 * load)) / (1.2 + 0.6 * load);
    double crackle = rng.next() * 0.05 * (0.3 + load) * exp(-t / (decay * 0.6));
    // The valve train ticks twice per cycle, faintly.
    double tick = 0;
    for (double at : {0.31, 0.78}) {
      double dt = phase - at;
      if (dt >= 0 && dt < 0.02) tick += 0.035 * exp(-dt * 400) * rng.next();
    }
    // The intake's hollow draw in the second half of the cycle.
    double intake = phase > 0.5 ? 0.06 * (0.4 + load) * sin(2 * PI * (phase - 0.5) * 2) * sin(2 * PI * 520 * t) : 0;
    out.push_back(pulse + crackle + tick + intake);
  }
}

const double ROW_RPM[] = {1500, 3500, 6000, 9000, 12500};
const double COLUMN_LOAD[] = {0, 1};
const int CYCLES = 4;

void four_stroke_table(std::vector<gen_file>& base) {
  std::string table = "SOUNDTABLE 5 2\n";
  for (double r : ROW_RPM) table += std::to_string((int)r) + " ";
  table += "\n0 1\n";
  for (int r = 0; r < 5; r++)
    for (int c = 0; c < 2; c++) {
      noise rng{(uint32_t)(r * 7919 + c * 104729 + 1)};
      const int n = (int)(RATE * 120.0 / ROW_RPM[r]);
      std::vector<double> samples;
      for (int k = 0; k < CYCLES; k++) four_stroke_cycle(samples, n, ROW_RPM[r], COLUMN_LOAD[c], rng);
      char name[64];
      snprintf(name, sizeof name, "engines/fourstroke_%d_%d.raw", r, c);
      base.push_back({name, raw16(samples)});
      // The recorded cycles play in a shuffled order, so no two firings in
      // a row sound alike.
      table += "2 0 3 1 -1 " + std::to_string(CYCLES) + " @" + name + "\n";
    }
  base.push_back({"engines/fourstroke.soundtable", table});
}

}  // namespace

void gen_engine_sounds(std::vector<gen_file>& base) {
  four_stroke_table(base);
  base.push_back({"default250f.braap",
                  "# A single-cylinder four-stroke: a deep, uneven thump through a short header.\n"
                  "soundtable @engines/fourstroke.soundtable\n"
                  "pipe 4.2 1.1 -0.55 0 11\n"
                  "minrpm 1300\n"
                  "lowtorque -2.5\n"
                  "hightorque 2.5\n"
                  "bias 0 35 -20 10 -30 15\n"
                  "scale 1 1.015 0.99 1.005\n"});
  base.push_back({"default125.braap",
                  "# A two-stroke: a bright, ringing buzz from the expansion chamber.\n"
                  "pipe 1.75 0.3 -0.6 0 15\n"
                  "minrpm 1800\n"
                  "lowtorque -3.5\n"
                  "hightorque 3.5\n"
                  "bias 0 -60 40 -25 70 -45 20\n"
                  "scale 1 0.985 1.01\n"});
  base.push_back({"default50.braap",
                  "# A 50 cc two-stroke: a thin, high whine with a short pipe.\n"
                  "pipe 1.1 0.25 -0.6 2 13\n"
                  "minrpm 2500\n"
                  "lowtorque -3.5\n"
                  "hightorque 1.5\n"
                  "bias 0 90 -50 30\n"
                  "scale 1 1.02 0.98\n"});
}
