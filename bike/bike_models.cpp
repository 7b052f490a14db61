// The compiled-in bike models, their lookup and the setup menu's display
// conversions.
#include <cmath>
#include <cstring>

#include "bike/bike.h"

namespace {

// Full-throttle torque curves, lbf ft at 500 x i RPM.
const float FULL_CRF250_2009[50] = {
    5, 5, 5, 5, 5, 6.4, 7.9, 9.4, 10.8, 12.3,
    13.8, 15.3, 16.3, 17.76, 19.1, 19.9, 20.27, 20.39, 20.23, 19.99,
    19.21, 18.69, 18.23, 17.21, 16.61, 15.92, 15.21, 13.97, 0, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
// The curve peaks at 15.9664 in entry 20, which is 10000 RPM, and has dropped to 2.1008 by entry
// 25, 12500 RPM. The negative tail makes the engine resist being turned faster even at full
// throttle.
const float FULL_CR125[50] = {
    5, 5, 5, 5, 5, 5.7, 6.4, 7.2, 7.9, 8.6,
    9.4538, 10.2177, 10.3292, 10.6658, 11.4046, 12.465, 13.2616, 14.1498, 14.7643, 15.8116,
    15.9664, 15.9064, 15.7563, 15.117, 12.7364, 2.1008, 0, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
// Peaks at 4.3123 in entry 19, 9500 RPM. All four rs50 rows point here, so an edit changes each of
// them.
const float FULL_RS50[50] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1.1008, 1.9099, 1.7507, 2.02, 2.1008, 2.3109, 2.823, 3.5838, 4.1433, 4.3123,
    3.729, 3.6014, 3.772, 3.5623, 2.6698, 1.6807, 0.808, 0, -0.5, -0.5,
    -1, -1, -1.5, -1.5, -2, -2, -2.5, -2.5, -3, -3,
    -3.5, -3.5, -4, -4, -4.5, -4.5, -5, -5, -5.5, -5.5};
const float FULL_KX250F_2009[50] = {
    5, 5, 5, 5, 5, 6.82, 8.614, 10.35, 12.02, 13.58,
    15.01, 16.3, 17.43, 18.37, 19.12, 19.66, 19.99, 20.1, 19.93, 19.57,
    19.09, 18.51, 17.82, 17.05, 16.2, 15.27, 14.27, 13.2, 0, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_RMZ250_2009[50] = {
    5, 5, 5, 5, 5, 6.635, 8.249, 9.822, 11.33, 12.77,
    14.1, 15.32, 16.41, 17.36, 18.15, 18.78, 19.23, 19.51, 19.6, 19.44,
    19.1, 18.65, 18.1, 17.45, 16.73, 15.92, 15.04, 14.1, 0, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_YZ250F_2009[50] = {
    5, 5, 5, 5, 5, 6.856, 8.685, 10.46, 12.16, 13.75,
    15.21, 16.53, 17.67, 18.64, 19.4, 19.95, 20.29, 20.4, 20.21, 19.83,
    19.31, 18.67, 17.93, 17.09, 16.16, 15.15, 14.06, 12.9, 0, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_CRF250_2008[50] = {
    5, 5, 5, 5, 5, 6.808, 8.59, 10.32, 11.97, 13.52,
    14.95, 16.23, 17.34, 18.28, 19.03, 19.56, 19.89, 20, 19.84, 19.51,
    19.07, 18.52, 17.89, 17.17, 16.38, 15.52, 14.59, 13.6, 0, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
// Torque reaches zero at entry 27, 13500 RPM, one step earlier than in the 2009 curve, where entry
// 27 still gives 13.2 and entry 28 is the first zero.
const float FULL_KX250F_2008[50] = {
    5, 5, 5, 5, 5, 6.657, 8.293, 9.888, 11.42, 12.87,
    14.23, 15.47, 16.57, 17.53, 18.33, 18.97, 19.43, 19.71, 19.8, 19.61,
    19.21, 18.68, 18.02, 17.25, 16.39, 15.44, 14.4, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_RMZ250_2008[50] = {
    5, 5, 5, 5, 5, 6.601, 8.182, 9.723, 11.2, 12.61,
    13.92, 15.11, 16.18, 17.11, 17.88, 18.5, 18.94, 19.21, 19.3, 19.14,
    18.8, 18.35, 17.8, 17.15, 16.43, 15.62, 14.74, 13.8, 0, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_YZ250F_2008[50] = {
    5, 5, 5, 5, 5, 6.984, 8.934, 10.82, 12.6, 14.25,
    15.75, 17.06, 18.16, 19.04, 19.68, 20.07, 20.2, 20.02, 19.66, 19.17,
    18.56, 17.86, 17.06, 16.19, 15.23, 14.2, 13.1, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_CRF250_2007[50] = {
    5, 5, 5, 5, 5, 6.772, 8.518, 10.21, 11.83, 13.35,
    14.75, 16, 17.1, 18.02, 18.74, 19.27, 19.59, 19.7, 19.53, 19.19,
    18.72, 18.14, 17.47, 16.72, 15.89, 14.98, 14, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_KX250F_2007[50] = {
    5, 5, 5, 5, 5, 6.516, 8.015, 9.481, 10.9, 12.25,
    13.52, 14.7, 15.78, 16.73, 17.56, 18.25, 18.79, 19.18, 19.42, 19.5,
    19.25, 18.75, 18.06, 17.22, 16.25, 15.15, 13.93, 12.6, 0, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_RMZ250_2007[50] = {
    5, 5, 5, 5, 5, 6.568, 8.115, 9.624, 11.07, 12.45,
    13.73, 14.9, 15.95, 16.85, 17.61, 18.21, 18.65, 18.91, 19, 18.8,
    18.38, 17.81, 17.12, 16.31, 15.4, 14.4, 13.3, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
// Shared by the yz250f(2007) and yz250f_se(2006) rows, so tuning one bike here tunes the other
// too.
const float FULL_YZ250F_2007[50] = {
    5, 5, 5, 5, 5, 6.796, 8.566, 10.28, 11.92, 13.46,
    14.88, 16.15, 17.26, 18.19, 18.93, 19.47, 19.79, 19.9, 19.74, 19.41,
    18.97, 18.42, 17.79, 17.07, 16.28, 15.42, 14.49, 13.5, 0, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_KX125[50] = {
    5, 5, 5, 5, 5, 6.117, 7.224, 8.309, 9.363, 10.37,
    11.33, 12.23, 13.06, 13.81, 14.48, 15.05, 15.53, 15.91, 16.18, 16.35,
    16.4, 15.49, 13.65, 11.14, 8.073, 4.5, 0, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_RM125[50] = {
    5, 5, 5, 5, 5, 6.066, 7.121, 8.152, 9.149, 10.1,
    11, 11.83, 12.58, 13.25, 13.83, 14.32, 14.7, 14.98, 15.14, 15.2,
    14.68, 13.61, 12.17, 10.39, 8.328, 6, 0, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_YZ125[50] = {
    5, 5, 5, 5, 5, 6.116, 7.223, 8.311, 9.371, 10.39,
    11.37, 12.29, 13.15, 13.94, 14.66, 15.29, 15.83, 16.28, 16.64, 16.89,
    17.05, 17.1, 16.09, 14.03, 11.23, 7.793, 3.8, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
const float FULL_SX125[50] = {
    5, 5, 5, 5, 5, 6.157, 7.302, 8.425, 9.516, 10.56,
    11.56, 12.49, 13.34, 14.12, 14.81, 15.41, 15.9, 16.29, 16.57, 16.74,
    16.8, 15.92, 14.12, 11.68, 8.683, 5.2, 0, 0, -1, -1,
    -2, -2, -3, -3, -4, -4, -5, -5, -6, -6,
    -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};

// Torque with the throttle shut, on the same RPM steps as the full curves. It is positive below
// entry 3, zero there and negative above, so a free engine is pulled toward 1500 RPM from either
// side: 1 at 1000 RPM, -1 at 2000.
const float CLOSED_250F[50] = {
    2, 2, 1, 0, -1, -1, -2, -2, -3, -3,
    -4, -4, -5, -5, -6, -6, -7, -7, -8, -8,
    -9, -9, -10, -10, -11, -11, -12, -12, -13, -13,
    -14, -14, -15, -15, -16, -16, -17, -17, -18, -18,
    -19, -19, -20, -20, -21, -21, -22, -22, -23, -23};
// Drags less than the 250f curve in the middle range, for example -2.75 against -5 at entry 12,
// 6000 RPM. From entry 21 on the two curves are the same.
const float CLOSED_125[50] = {
    2, 2, 1, 0, -1, -1.2, -1.4, -1.6, -1.8, -2,
    -2.25, -2.5, -2.75, -3, -3.33, -3.67, -4, -5, -6, -7,
    -8, -9, -10, -10, -11, -11, -12, -12, -13, -13,
    -14, -14, -15, -15, -16, -16, -17, -17, -18, -18,
    -19, -19, -20, -20, -21, -21, -22, -22, -23, -23};
// From entry 4 up this is half of CLOSED_125, for example -1.125 against -2.25 at entry 10. The
// first four entries are not halved, which keeps the zero at entry 3.
const float CLOSED_50[50] = {
    2, 2, 1, 0, -0.5, -0.6, -0.7, -0.8, -0.9, -1,
    -1.125, -1.25, -1.375, -1.5, -1.665, -1.835, -2, -2.5, -3, -3.5,
    -4, -4.5, -5, -5, -5.5, -5.5, -6, -6, -6.5, -6.5,
    -7, -7, -7.5, -7.5, -8, -8, -8.5, -8.5, -9, -9,
    -9.5, -9.5, -10, -10, -10.5, -10.5, -11, -11, -11.5, -11.5};

// Adjacent string literals are joined at compile time, so both arguments must be literals. The
// order is the index order of part_files, and build_model copies it unchanged, so moving a name
// here gives a part the wrong file. The texture is a separate argument because yz250f_se uses the
// yz250f shapes with its own image.
#define BIKE_PARTS(stem, texture)                                                                       \
  {                                                                                                     \
    "@" stem "_frame.qm", "@generic_frame.shp", "@" texture ".png", "@" stem "_fork_upper.qm",          \
        "@generic_fork_upper.shp", "@" stem "_fork_lower.qm", "@generic_fork_lower.shp",                \
        "@" stem "_swingarm.qm", "@generic_swingarm.shp", "@front_wheel.qm", "@front_wheel.shp",        \
        "@rear_wheel.qm", "@rear_wheel.shp", "@wheels.png", "@rider_head.qm", "@rider_head.png",        \
        "@rider_body.qm", "@rider_body_fp.qm", "@generic_rider.shp", "@rider_body.png",                 \
        "@" stem "_side_plates.qm", "@" stem "_front_plate.qm", "@rider_plate.qm"                       \
  }

// What differs between the models.
struct model_row {
  // The key that bike_find_model and bike_choose_model compare exactly, case included. The
  // fallback search also looks for "125" or "250f" inside it, so renaming a row can change which
  // bike stands in for an unknown one.
  const char* name;
  // Selects the closed-throttle curve in build_model: "125" and "50" have their own, and any other
  // text gets the 250f one.
  const char* class_name;
  float bike_mass, fork_mass, swingarm_mass;
  float primary;
  float countershaft, rear;
  // Ratios from first gear upward, each lower than the one before. A row with five ratios has 0 in
  // the last slot.
  float gears[BIKE_GEARS];
  float engine_inertia;
  float clutch_stiffness, clutch_damping;
  float shift_down, shift_up;
  // Must point to at least as many floats as bike_model::full_torque holds, since build_model
  // copies that many without knowing the length of the source.
  const float* full;
  const char* parts[BIKE_PART_FILES];
};

// These macros expand to bare comma lists for use inside the braces of a row. One operand of each
// division carries the f suffix, because 15 / 7 in integers would give 2 instead of about 2.143.
#define GEARS_CRF 15.0f / 7, 7.0f / 4, 29.0f / 20, 27.0f / 22, 25.0f / 24, 0
#define GEARS_KXF 15.0f / 7, 25.0f / 14, 13.0f / 9, 6.0f / 5, 20.0f / 19, 0
#define GEARS_RMZ 28.0f / 13, 30.0f / 17, 25.0f / 17, 26.0f / 21, 12.0f / 11, 0
#define GEARS_RS50 34.0f / 11, 2, 3.0f / 2, 6.0f / 5, 23.0f / 22, 22.0f / 23
// Fills bike_mass, fork_mass and swingarm_mass, in that order.
#define F250 4.24f, 0.703125f, 0.504375f
#define F125 3.65375f, 0.7396875f, 0.541875f
#define F50 3.34125f, 0.7396875f, 0.541875f
// Fills the five fields from engine_inertia to shift_up, in order, so it has to follow the gear
// list directly. Here the downshift point is 8000 RPM and the upshift point 12500.
#define E250 0.0048828125f, 7500, 0.75f, 8000, 12500
#define E125 0.0048828125f, 7500, 0.75f, 9400, 12000
#define E50 0.0011935764f, 1200, 1, 9400, 12000

// Values are matched to model_row by position alone. Row order matters twice: it becomes the index
// in bike_model_table, and it decides the fallback bike, because bike_choose_model takes the first
// name that contains its pattern.
const model_row MODEL_ROWS[BIKE_MODEL_COUNT] = {
    {"crf250(2009)", "250f", F250, 19.0f / 6, 13, 51, {GEARS_CRF}, E250, FULL_CRF250_2009, BIKE_PARTS("crf250", "crf250")},
    {"kx250f(2009)", "250f", F250, 67.0f / 20, 13, 48, {GEARS_KXF}, E250, FULL_KX250F_2009, BIKE_PARTS("kx250f", "kx250f")},
    {"rmz250(2009)", "250f", F250, 61.0f / 19, 13, 48, {GEARS_RMZ}, E250, FULL_RMZ250_2009, BIKE_PARTS("rmz250", "rmz250")},
    {"yz250f(2009)", "250f", F250, 57.0f / 17, 13, 48, {GEARS_CRF}, E250, FULL_YZ250F_2009, BIKE_PARTS("yz250f", "yz250f")},
    {"crf250(2008)", "250f", F250, 19.0f / 6, 13, 51, {GEARS_CRF}, E250, FULL_CRF250_2008, BIKE_PARTS("crf250", "crf250")},
    {"kx250f(2008)", "250f", F250, 67.0f / 20, 13, 48, {GEARS_KXF}, E250, FULL_KX250F_2008, BIKE_PARTS("kx250f", "kx250f")},
    {"rmz250(2008)", "250f", F250, 61.0f / 19, 13, 48, {GEARS_RMZ}, E250, FULL_RMZ250_2008, BIKE_PARTS("rmz250", "rmz250")},
    {"yz250f(2008)", "250f", F250, 57.0f / 17, 13, 48, {GEARS_CRF}, E250, FULL_YZ250F_2008, BIKE_PARTS("yz250f", "yz250f")},
    {"cr125", "125", F125, 63.0f / 20, 13, 52, {33.0f / 14, 28.0f / 15, 30.0f / 19, 22.0f / 17, 17.0f / 15, 0}, E125, FULL_CR125, BIKE_PARTS("cr125", "cr125")},
    {"kx125", "125", F125, 16.0f / 5, 13, 51, {31.0f / 13, 13.0f / 7, 26.0f / 17, 22.0f / 17, 9.0f / 8, 1}, E125, FULL_KX125, BIKE_PARTS("kx125", "kx125")},
    {"rm125", "125", F125, 64.0f / 19, 12, 50, {29.0f / 14, 27.0f / 16, 13.0f / 9, 6.0f / 5, 20.0f / 19, 19.0f / 20}, E125, FULL_RM125, BIKE_PARTS("rm125", "rm125")},
    {"yz125", "125", F125, 64.0f / 19, 13, 48, {31.0f / 13, 29.0f / 15, 27.0f / 17, 23.0f / 17, 6.0f / 5, 23.0f / 21}, E125, FULL_YZ125, BIKE_PARTS("yz125", "yz125")},
    {"125sx", "125", F125, 70.0f / 23, 13, 50, {32.0f / 13, 2, 28.0f / 17, 7.0f / 5, 23.0f / 19, 12.0f / 11}, E125, FULL_SX125, BIKE_PARTS("125sx", "125sx")},
    {"crf250(2007)", "250f", F250, 19.0f / 6, 13, 51, {GEARS_CRF}, E250, FULL_CRF250_2007, BIKE_PARTS("crf250", "crf250")},
    {"kx250f(2007)", "250f", F250, 67.0f / 20, 13, 48, {GEARS_KXF}, E250, FULL_KX250F_2007, BIKE_PARTS("kx250f", "kx250f")},
    {"rmz250(2007)", "250f", F250, 61.0f / 19, 13, 48, {GEARS_RMZ}, E250, FULL_RMZ250_2007, BIKE_PARTS("rmz250", "rmz250")},
    {"yz250f(2007)", "250f", F250, 57.0f / 17, 13, 48, {GEARS_CRF}, E250, FULL_YZ250F_2007, BIKE_PARTS("yz250f", "yz250f")},
    {"yz250f_se(2006)", "250f", F250, 57.0f / 17, 13, 48, {GEARS_CRF}, E250, FULL_YZ250F_2007, BIKE_PARTS("yz250f", "yz250f_se")},
    {"rs50cr", "50", F50, 26.0f / 7, 12, 55, {GEARS_RS50}, E50, FULL_RS50, BIKE_PARTS("cr125", "cr125")},
    {"rs50kx", "50", F50, 26.0f / 7, 12, 55, {GEARS_RS50}, E50, FULL_RS50, BIKE_PARTS("kx125", "kx125")},
    {"rs50rm", "50", F50, 26.0f / 7, 12, 55, {GEARS_RS50}, E50, FULL_RS50, BIKE_PARTS("rm125", "rm125")},
    {"rs50yz", "50", F50, 26.0f / 7, 12, 55, {GEARS_RS50}, E50, FULL_RS50, BIKE_PARTS("yz125", "yz125")},
};

// Arrays cannot be assigned from a brace list, so the float[3] fields are filled through this.
void copy3(float out[3], float x, float y, float z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// The values every model shares, then the row's own.
bike_model build_model(const model_row& row) {
  bike_model m;
  // Any field not set below stays zero. This relies on bike_model being plain data.
  memset(&m, 0, sizeof m);
  m.name = row.name;
  m.class_name = row.class_name;
  // Along z the bike runs from front to back: the front wheel is at 1.11, the frame at 3.6 and the
  // rear wheel at 6. Larger y is higher.
  m.front_wheel = {{0, 1.09f, 1.11f}, 0.8333333f, 0.3333333f, 0.40625f, 0.5f, 0.15625f};
  m.rear_wheel = {{0, 1.04f, 6}, 0.75f, 0.3333333f, 0.46875f, 0.5f, 0.3125f};
  copy3(m.frame_position, 0, 1.98f, 3.6f);
  m.bike_mass = row.bike_mass;
  copy3(m.frame_box, 0.8333333f, 1.6666666f, 1.6666666f);
  copy3(m.fork_upper_position, 0, 2.9f, 2.16f);
  copy3(m.swingarm_position, 0, 1.34f, 4.99f);
  copy3(m.swingarm_pivot, 0, 1.58f, 4.17f);
  copy3(m.fork_lower_position, 0, 1.77f, 1.59f);
  m.fork_width = 0.8333333f;
  m.fork_length = 3;
  m.fork_mass = row.fork_mass;
  // In the two-element setting ranges, element 0 is the value at slider position 0 and element 1
  // the value at position 1; display() blends between them.
  m.fork_spring_rate[0] = 510.69641f;
  m.fork_spring_rate[1] = 698.84772f;
  m.fork_preload[0] = 0;
  m.fork_preload[1] = 0.083333336f;
  // This range runs downward, so a higher setting means a lower oil level. The blend in display()
  // works in either direction.
  m.fork_oil_level[0] = 0.41666666f;
  m.fork_oil_level[1] = 0.25f;
  m.fork_compression = 60;
  m.fork_rebound = 30;
  m.fork_travel = 1;
  m.swingarm_mass = row.swingarm_mass;
  m.shock_spring_rate[0] = 2217.4976f;
  m.shock_spring_rate[1] = 4031.814f;
  m.shock_preload[0] = 0;
  m.shock_preload[1] = 0.0275f;
  m.shock_compression = 800;
  m.shock_rebound = 600;
  m.swingarm_travel = 0.55f;
  m.linkage_ratio[0] = m.linkage_ratio[1] = 0.61538464f;
  m.primary_ratio = row.primary;
  m.countershaft_teeth = row.countershaft;
  m.rear_teeth = row.rear;
  memcpy(m.gear_ratios, row.gears, sizeof m.gear_ratios);
  m.engine_inertia = row.engine_inertia;
  m.clutch_stiffness = row.clutch_stiffness;
  m.clutch_damping = row.clutch_damping;
  // The comparison is on the whole class name, so a new class falls through to the 250f curve
  // until it is added here.
  const float* closed = !strcmp(row.class_name, "125") ? CLOSED_125 : !strcmp(row.class_name, "50") ? CLOSED_50 : CLOSED_250F;
  // Both curves are copied into the model, and the size comes from the destination, so each source
  // array must be at least that long.
  memcpy(m.closed_torque, closed, sizeof m.closed_torque);
  memcpy(m.full_torque, row.full, sizeof m.full_torque);
  m.shift_down_rpm = row.shift_down;
  m.shift_up_rpm = row.shift_up;
  // Not a unit vector: its length is about 0.118. It points up and to the rear in equal parts.
  copy3(m.rider_slide_direction, 0, 0.083333336f, 0.083333336f);
  copy3(m.rider_position, 0, 4.5f, 4.12f);
  m.rider_slide_range[0] = -0.6666667f;
  m.rider_slide_range[1] = 0.5f;
  m.rider_mass = 4.6875f;
  for (int i = 0; i < BIKE_PART_FILES; i++) m.part_files[i] = row.parts[i];
  copy3(m.head_point, 0, 0.808383f, -0.943369f);
  // In this and the following pairs, element 0 is the side with negative x and element 1 its
  // mirror image.
  copy3(m.shoulders[0], -0.556f, 0.580375f, -0.654514f);
  copy3(m.shoulders[1], 0.556f, 0.580375f, -0.654514f);
  copy3(m.hips[0], -0.269f, -0.570887f, 0.670607f);
  copy3(m.hips[1], 0.269f, -0.570887f, 0.670607f);
  copy3(m.grips[0], -1.097f, 1.145f, 0.753f);
  copy3(m.grips[1], 1.097f, 1.145f, 0.753f);
  copy3(m.foot_pegs[0], -0.6f, -0.557f, 0.584f);
  copy3(m.foot_pegs[1], 0.6f, -0.557f, 0.584f);
  // These lengths must agree with rider_skeleton_points. The upper arm is 1.456 - 0.556 = 0.9
  // along x there, and the thigh is 2.208 - 0.88 = 1.328 along y.
  m.upper_arm = 0.9f;
  m.forearm = 1.15f;
  m.thigh = 1.328f;
  m.shin = 1.701f;
  m.skeleton = rider_skeleton_points;
  return m;
}

// The test is written as a negated comparison because every comparison with NaN is false; s <= 0
// would let NaN through.
float clamp01(float s) {
  // NaN goes to the low end, like every other out-of-range setting.
  if (!(s > 0)) return 0;
  return s > 1 ? 1 : s;
}

// Blends linearly from range[0] to range[1], then converts the unit. For the fork spring at s =
// 0.5 the blend is about 604.77, which times 0.000744 shows as 0.45.
float display(const float range[2], float s, float factor) {
  s = clamp01(s);
  return (range[0] + s * (range[1] - range[0])) * factor;
}

}  // namespace

// Joint points of the rider model in its rest pose, in pairs with negative x first; the ninth lies
// midway between points 6 and 7. The 1.755 in y between points 2 and 6 equals the distance from
// shoulder to hip in build_model, so change both together.
const float rider_skeleton_points[9][3] = {
    {-1.456f, 0.875f, 0.01f}, {1.456f, 0.875f, 0.01f},   {-0.556f, 0.875f, 0.01f},
    {0.556f, 0.875f, 0.01f},  {-0.269f, -2.208f, 0.01f}, {0.269f, -2.208f, 0.01f},
    {-0.269f, -0.88f, 0.01f}, {0.269f, -0.88f, 0.01f},   {0, -0.88f, 0.01f},
};

// Filled at run time during static initialisation, so static initialisers in other source files
// must not read it. The list has to grow with BIKE_MODEL_COUNT: a missing entry would be zeroed,
// and its null name would then reach strcmp in the lookups.
const bike_model bike_model_table[BIKE_MODEL_COUNT] = {
    build_model(MODEL_ROWS[0]),  build_model(MODEL_ROWS[1]),  build_model(MODEL_ROWS[2]),
    build_model(MODEL_ROWS[3]),  build_model(MODEL_ROWS[4]),  build_model(MODEL_ROWS[5]),
    build_model(MODEL_ROWS[6]),  build_model(MODEL_ROWS[7]),  build_model(MODEL_ROWS[8]),
    build_model(MODEL_ROWS[9]),  build_model(MODEL_ROWS[10]), build_model(MODEL_ROWS[11]),
    build_model(MODEL_ROWS[12]), build_model(MODEL_ROWS[13]), build_model(MODEL_ROWS[14]),
    build_model(MODEL_ROWS[15]), build_model(MODEL_ROWS[16]), build_model(MODEL_ROWS[17]),
    build_model(MODEL_ROWS[18]), build_model(MODEL_ROWS[19]), build_model(MODEL_ROWS[20]),
    build_model(MODEL_ROWS[21]),
};

// Returns null for a null or unknown name, without a message or a substitute. The result points
// into the static table, so it stays valid and must not be freed.
const bike_model* bike_find_model(const char* name) {
  if (!name) return nullptr;
  for (const bike_model& m : bike_model_table)
    if (!strcmp(m.name, name)) return &m;
  return nullptr;
}

// Never returns null. The loop does not stop at a match, so a repeated name would yield its last
// row here but its first in bike_find_model; the present names are all different.
const bike_model* bike_choose_model(const char* name) {
  const bike_model* found = nullptr;
  if (name)
    for (const bike_model& m : bike_model_table)
      if (!strcmp(m.name, name)) found = &m;
  if (found) return found;
  // An unknown name containing "125" gets the first such row, cr125. Everything else, null
  // included, gets kx250f(2009), because "crf250(2009)" does not contain "250f".
  const char* pattern = name && strstr(name, "125") ? "125" : "250f";
  for (const bike_model& m : bike_model_table)
    if (strstr(m.name, pattern)) {
      found = &m;
      break;
    }
  // Both patterns have a match in the present rows; this keeps the result non-null if the rows
  // change.
  if (!found) found = &bike_model_table[0];
  // The precision limits each name to 20 characters, and a null name is printed as empty text
  // because %s must not receive null.
  msg_printf("bike info for '%.20s' not found using '%.20s' instead", name ? name : "", found->name);
  return found;
}

const char* bike_class_name(const bike* b) { return b->model.class_name; }
const char* bike_model_name(const bike* b) { return b->model.name; }

// The factor is half the one used for the shock spring. The display runs from about 0.38 to 0.52.
float bike_model_fork_spring_display(const bike_model* m, float s) {
  return display(m->fork_spring_rate, s, 0.0007440819724087572f);
}
// 304.8 is the number of millimetres in a foot, so the top setting of 0.0833 shows as 25.4.
float bike_model_fork_preload_display(const bike_model* m, float s) { return display(m->fork_preload, s, 304.8f); }
// Falls as s rises, from 127 at 0 to 76.2 at 1.
float bike_model_fork_oil_display(const bike_model* m, float s) { return display(m->fork_oil_level, s, 304.8f); }
// Runs from about 3.3 at s = 0 to 6.0 at s = 1.
float bike_model_shock_spring_display(const bike_model* m, float s) {
  return display(m->shock_spring_rate, s, 0.0014881639448175144f);
}
float bike_model_shock_preload_display(const bike_model* m, float s) { return display(m->shock_preload, s, 304.8f); }
// Tooth counts are fixed per model, so the sprocket functions take no setting and apply no
// conversion.
float bike_model_front_sprocket(const bike_model* m) { return m->countershaft_teeth; }
float bike_model_rear_sprocket(const bike_model* m) { return m->rear_teeth; }
