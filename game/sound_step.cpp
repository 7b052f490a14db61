// The game's audio output and recording. Owns the --record-audio file.
// Rule: the recording gets exactly one block per race tick, so a file of
// n ticks holds n x 1380 bytes.
#include "game/sound_step.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "game/config.h"
#include "game/esound.h"
#include "game/game.h"
#include "game/options.h"
#include "platform/norl.h"

static FILE* audio_recording = nullptr;

void game_open_audio() {
  if (record_audio_path) {
    audio_recording = fopen(record_audio_path, "wb");
    if (!audio_recording) msg_printf("Can't open \"%.900s\" for the audio recording", record_audio_path);
    // Each block goes to the file whole as it is made, so a process ended
    // on the spot (a second signal, a kill) leaves whole blocks only.
    else setvbuf(audio_recording, nullptr, _IONBF, 0);
    audio_device = norl_open_readback_audio(gl_window, RECORD_AUDIO_RATE, RECORD_AUDIO_FRAMES);
  } else if (!no_sound) {
    audio_device = norl_open_audio(gl_window);
  }
  if (!audio_device && !no_sound) norl_log("No audio output: the game runs silent\n");
}

void game_close_audio() {
  if (audio_device) norl_close_audio(audio_device);
  audio_device = nullptr;
  if (audio_recording && fclose(audio_recording) != 0) msg_print("The audio recording could not be written whole");
  audio_recording = nullptr;
}

void game_sound_step(int held, int page_open, int viewed_local) {
  if (!audio_device) return;
  float factor = esound_frame_volume(held, page_open, viewed_local, (float)graphics_settings.volume.value);
  for (int i = 0; i < RIDER_SLOTS; i++)
    if (rider_bikes[i] && engine_sounds[i].sound) esound_synthesise(rider_bikes[i], &engine_sounds[i], factor);
  norl_audio_update(audio_device);
}

void game_record_audio_block() {
  if (!record_audio_path || !audio_device) return;
  const uint8_t* block = norl_mix_readback(audio_device);
  if (!block || !audio_recording) return;
  if (fwrite(block, 1, 2 * RECORD_AUDIO_FRAMES, audio_recording) != 2 * RECORD_AUDIO_FRAMES) {
    msg_printf("Audio recording stopped (%.100s)", strerror(errno));
    fclose(audio_recording);
    audio_recording = nullptr;
  }
}
