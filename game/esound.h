// The engine-sound synthesiser: per rider slot a grain synthesiser over a
// grid of recorded engine cycles, a pipe of delayed reflections, streamed
// into one looping sound with Doppler, distance and pan.
#pragma once
#include "core/caps.h"
#include <cstdint>

struct bike;
struct norl_sound;

enum {
  ESOUND_RATE = 44100,
  ESOUND_HISTORY = 32768,
  ESOUND_TAPS = 16,
  ESOUND_PATTERN_MAX = CAP_SOUND_PATTERN,
  ESOUND_AHEAD = 4410,
  ESOUND_MAX_COUNT = 8820,
};
constexpr float SPEED_OF_SOUND = 1140.63f;

struct sound_table_cell {
  float* samples;  // -1..1
  int32_t sample_count;
  int32_t cycles;  // at least 1
  int32_t* remap;  // none, or remap_count entries
  int32_t remap_count;
  float row_key;     // rpm
  float column_key;  // load 0..1
};

struct sound_table {
  sound_table* next;  // in the cache
  char* file_name;
  sound_table_cell* cells;  // rows x columns, row-major
  int32_t rows, columns;
};

struct engine_sound_params {
  sound_table* table;
  float firings_per_revolution;  // 0.5 four-stroke, 1 two-stroke
  float low_torque, high_torque;  // the torque range mapped to load 0..1
  float min_rpm;
  int32_t tap_offsets[ESOUND_TAPS];  // 32768 minus the delay in samples
  float tap_gains[ESOUND_TAPS];
  float bias[ESOUND_PATTERN_MAX];
  float scale[ESOUND_PATTERN_MAX];
  int32_t bias_count, scale_count;  // 1..100
};

struct engine_voice {
  const sound_table_cell* cell;
  float gain;
  uint32_t position;  // sample index x 1024
  uint32_t step;
};

struct engine_sound {
  norl_sound* sound;  // none while audio is off
  engine_sound_params params;
  float history[ESOUND_HISTORY];
  float cycle_frequency;  // firings per second
  float volume_factor;    // the rider's own: 0 silences a replay rider without data
  float previous_rpm;
  int32_t write_position;
  int32_t phase;  // 2^24 = one firing
  uint32_t cycle_counter;  // firings so far; wraps, so its remainders never go negative
  engine_voice voices[4];
};

extern engine_sound engine_sounds[160];

// A rider's sound for a new bike: the stream (when audio is open), the
// class's built-in description, then the ".braap" file found for the name
// (none: the bike's graphics texture name).
void esound_create(engine_sound* e, bike* b, const char* description);
// Brings the stream 0.1 s ahead of playback and sets its rate, volume and
// pan from the bike against the camera.
void esound_synthesise(bike* b, engine_sound* e, float volume_factor);
void esound_set_pipe_taps(engine_sound_params* p, float length, float spread, float gain, int first, int last);
// Frees the slot's stream (with its bike); the record stays for reuse.
void esound_free_stream(engine_sound* e);
// The loaded tables and raw samples (shut-down).
void esound_free_tables();

// Readers, also for the tests: 1 when the file was read.
int esound_read_braap(engine_sound_params* p, const char* name);
// A "SOUNDTABLE" file, loaded once and kept in the cache; none on failure.
sound_table* esound_load_table(const char* name);
// The built-in description of a bike class ("50", "125", else four-stroke).
const engine_sound_params* esound_builtin(const char* class_name);

// The frame's volume factor from the Volume setting (0..10): silent while
// held or in the editor, a quarter behind a menu unless the own rider is
// viewed (then silent), else full.
float esound_frame_volume(int held, int page_open, int viewed_local, float volume_setting);
