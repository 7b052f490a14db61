// Records of the audio front end, its drivers and the software mixer.
// Nothing outside platform/ (and the tests) includes this.
#pragma once
#include <cstdint>

#include "platform/norl.h"

// ---- the software mixer

enum { MIX_LEVELS = 32 };
enum {
  MIX_LOOP = 1,
  MIX_LINKED = 2,
  MIX_STEREO = 4,
  MIX_RESTART = 8,
  MIX_ENDED = 16,
};

struct norl_mixer_sound;

// Samples shared by a sound and its clones; freed when the count drops to 0.
struct norl_sample_block {
  int32_t references;
  int32_t length;
  uint8_t* samples;  // 8-bit unsigned, 128 is silence
};

struct norl_mix_channel {
  norl_mixer_sound* owner;
  norl_mix_channel* next;
  norl_mix_channel* previous;
  int32_t position;   // sample offset
  uint32_t fraction;  // between two samples
  uint8_t level;      // 0..31
  uint8_t last_level;
  uint8_t linked;
};

struct norl_mixer {
  uint8_t* output;  // one block: frames x (1 or 2) bytes, or 16-bit samples
  int32_t* left;
  int32_t* right;  // stereo only
  int32_t budget;  // audible channel entries per block
  int32_t stereo;
  int32_t rate;
  int32_t frames;
  int32_t sixteen_bit;
  // One list per level and side; a linked sound's entries sit in the lists
  // of their levels.
  norl_mix_channel* left_lists[MIX_LEVELS];
  norl_mix_channel* right_lists[MIX_LEVELS];
};

struct norl_mixer_sound {
  norl_mix_channel left;
  norl_mix_channel right;
  norl_mixer* mixer;
  int32_t output_rate;
  int32_t rate;
  int32_t volume;  // 0..0x7fff
  int32_t pan;     // -0x8000..0x7fff
  uint8_t flags;
  norl_sample_block* block;
};

// The mixer never takes the fatal path: a failed allocation refuses the
// sound, so no mixer call can end the process while a driver holds its lock.
norl_mixer_sound* norl_mixer_create(norl_mixer* mixer, int length, const uint8_t* samples, int rate);
norl_mixer_sound* norl_mixer_clone(norl_mixer_sound* sound);
void norl_mixer_free(norl_mixer_sound* sound);
int norl_mixer_play(norl_mixer_sound* sound);
int norl_mixer_stop(norl_mixer_sound* sound);
int norl_mixer_set_rate(norl_mixer_sound* sound, int rate);
int norl_mixer_set_volume(norl_mixer_sound* sound, int volume);
int norl_mixer_set_pan(norl_mixer_sound* sound, int pan);
int norl_mixer_set_loop(norl_mixer_sound* sound, int flag);
int norl_mixer_position(norl_mixer_sound* sound);
int norl_mixer_write(norl_mixer_sound* sound, int length, const uint8_t* bytes, int position);
// Copies length bytes into the block's ring from position on, wrapping;
// of more bytes than the block holds only the last block length are kept.
// The span stored comes back through the three values (position floored
// into the ring), for a driver that mirrors it.
void norl_block_write(norl_sample_block* block, int* length, const uint8_t** bytes, int* position);
void norl_mix_block(norl_mixer* mixer);
// The level table of level 1..31 (256 signed values), built on first use.
const int8_t* norl_mixer_level_table(int level);
// Left and right levels of a volume and pan.
void norl_mixer_levels(int volume, int pan, int* left, int* right);

// ---- the driver table: sixteen operations in this fixed order

struct norl_audio_driver {
  norl_audio* (*open)(norl_window* window);
  norl_audio* (*open_readback)(norl_window* window, int rate, int frames);
  void (*close)(norl_audio* audio);
  int (*update)(norl_audio* audio);
  const uint8_t* (*mix)(norl_audio* audio);
  norl_sound* (*sound_create)(norl_audio* audio, int length, const uint8_t* samples, int rate);
  norl_sound* (*sound_clone)(norl_sound* sound);
  void (*sound_free)(norl_sound* sound);
  int (*sound_play)(norl_sound* sound);
  int (*sound_stop)(norl_sound* sound);
  int (*sound_set_rate)(norl_sound* sound, int rate);
  int (*sound_set_volume)(norl_sound* sound, int volume);
  int (*sound_set_pan)(norl_sound* sound, int pan);
  int (*sound_set_loop)(norl_sound* sound, int flag);
  int (*sound_position)(norl_sound* sound);
  int (*sound_write)(norl_sound* sound, int length, const uint8_t* bytes, int position);
};

extern const norl_audio_driver norl_waveout_driver;
extern const norl_audio_driver norl_dsound_driver;
extern const norl_audio_driver norl_readback_driver;
// The current driver, none while audio is closed.
const norl_audio_driver* norl_current_audio_driver();

// ---- shared by the drivers

// Mix-ahead in fragments of 1/64 s from milliseconds: 1..32.
int norl_waveout_mixahead_fragments(int milliseconds);
// The DirectSound attenuation of a 0..0x7fff amplitude, in hundredths of a
// decibel (-10000..0).
int norl_dsound_attenuation(int v);
// Buffer volume and pan (hundredths of a decibel) for a volume and pan.
void norl_dsound_volume_pan(int volume, int pan, int* buffer_volume, int* buffer_pan);
// Floored modulo for ring positions; m > 0.
inline int norl_ring_mod(int64_t v, int m) {
  int64_t r = v % m;
  return (int)(r < 0 ? r + m : r);
}
// Starts and stops SDL's audio subsystem, counted.
int norl_sdl_audio_up();
void norl_sdl_audio_down();
