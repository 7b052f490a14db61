// Sound benchmark: the mixer's time for one recording block with 160
// linked sounds of which 16 are heard, and the engine-sound synthesiser's
// time per frame for 40 riders on the starter descriptions; both as a
// fraction of the block's real-time length (690 frames at 88320 Hz).
#include <ode/ode.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_util.h"
#include "bike/bike.h"
#include "bike/physics_guard.h"
#include "core/vfs.h"
#include "game/esound.h"
#include "game/game.h"
#include "game/scene_race.h"
#include "game/sound_step.h"
#include "platform/norl.h"

// Times two halves of the sound work separately and divides each by the length of a block, 690 /
// 88320 = 1/128 s, so 0.1 means a tenth of the time available. The mixer half plays prepared waves
// through a readback device of its own and closes it. The synthesiser half then opens another in
// the shared audio_device and fills engine streams for bikes in rider_bikes. Either half returns
// -1 on a set-up failure, and then no figure is printed.
static const double BLOCK_SECONDS = (double)RECORD_AUDIO_FRAMES / RECORD_AUDIO_RATE;

static double mixer_fraction() {
  norl_audio* audio = norl_open_readback_audio(nullptr, RECORD_AUDIO_RATE, RECORD_AUDIO_FRAMES);
  if (!audio) return -1;
  std::vector<uint8_t> wave(32768);
  // A square wave that flips each 37 samples, plus a ripple of 0 to 12: values run from 28 to 240,
  // so the cast to a byte never wraps.
  for (size_t i = 0; i < wave.size(); i++) wave[i] = (uint8_t)(128 + 100 * ((i / 37) % 2 ? 1 : -1) + (i * 7) % 13);
  std::vector<norl_sound*> sounds;
  for (int i = 0; i < 160; i++) {
    norl_sound* s = norl_sound_create(audio, (int)wave.size(), wave.data(), 0);
    norl_sound_set_loop(s, 1);
    // Engine streams: synthesised at 44100 Hz and shifted a little each.
    norl_sound_set_rate(s, 44100 + 37 * i);
    // Each sound is quieter than the one before, and the last still has 32767 - 150 * 159 = 8917,
    // so no volume goes negative.
    norl_sound_set_volume(s, 0x7fff - 150 * i);
    norl_sound_set_pan(s, (i * 811) % 0xffff - 0x7fff);
    norl_sound_play(s);
    sounds.push_back(s);
  }
  // Blocks mixed before the clock starts, so start-up costs stay out of the average.
  for (int i = 0; i < 64; i++) norl_mix_readback(audio);
  const int blocks = 4000;
  double start = bench_seconds();
  for (int i = 0; i < blocks; i++) norl_mix_readback(audio);
  double per_block = (bench_seconds() - start) / blocks;
  for (norl_sound* s : sounds) norl_sound_free(s);
  norl_close_audio(audio);
  return per_block / BLOCK_SECONDS;
}

static double synthesiser_fraction() {
  physics_open_library();
  physics_world = dWorldCreate();
  contact_group = dJointGroupCreate(0);
  audio_device = norl_open_readback_audio(nullptr, RECORD_AUDIO_RATE, RECORD_AUDIO_FRAMES);
  if (!audio_device) return -1;
  static const char* const models[3] = {"crf250(2009)", "cr125", "rs50kx"};
  for (int i = 0; i < 40; i++) {
    bike* b = bike_create(models[i % 3], i, "1", nullptr, nullptr, nullptr, nullptr);
    if (!b) return -1;
    bike_disable(b);
    // Revolutions per minute to radians per second (60 / 2π = 9.549296): 3000 rpm for the first
    // bike gives about 314, and the last runs at 10800 rpm.
    b->engine_speed = (3000 + 200 * i) / 9.549296f;
    bike_set_throttle(b, (i % 5) * 0.25f);
    dBodySetPosition(bike_frame_body(b), 3.0 * i, 0, -20);
    dBodySetLinearVel(bike_frame_body(b), 40, 0, 0);
    rider_bikes[i] = b;
    esound_create(&engine_sounds[i], b, nullptr);
  }
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 9; k++) camera_rotation[k] = identity[k];
  // One frame per block: the synthesis keeps each stream 0.1 s ahead.
  double synth = 0;
  const int frames = 2000;
  for (int f = 0; f < frames + 64; f++) {
    double start = bench_seconds();
    for (int i = 0; i < 40; i++) esound_synthesise(rider_bikes[i], &engine_sounds[i], 1.0f);
    // The first 64 frames, half a second of sound, go untimed while the streams fill to their
    // lead.
    if (f >= 64) synth += bench_seconds() - start;
    // Outside the timed span, but needed: it plays the streams on by a block, so the next frame
    // has new sound to make.
    norl_mix_readback(audio_device);
  }
  for (int i = 0; i < 40; i++) {
    // Streams go before the device they play on is closed.
    esound_free_stream(&engine_sounds[i]);
    bike_destroy(rider_bikes[i]);
    rider_bikes[i] = nullptr;
  }
  norl_close_audio(audio_device);
  audio_device = nullptr;
  esound_free_tables();
  return synth / frames / BLOCK_SECONDS;
}

int main() {
  std::string dir = bench_game_dir();
  if (!bench_open_game_data(dir)) return 1;
  double mix = mixer_fraction();
  double synth = synthesiser_fraction();
  if (mix < 0 || synth < 0) return 1;
  printf("figure: mixer_block_fraction[linked=160,audible=16] %.5f of_real_time\n", mix);
  printf("figure: esound_frame_fraction[riders=40] %.5f of_real_time\n", synth);
  return 0;
}
