// Audio front end: chooses and remembers the current output driver and
// forwards every sound call to its table; also the readback driver, which
// mixes a block only when the game asks for one (for recordings).
// Rule: every call but the opens needs a current driver; without one the
// calls do nothing and report failure.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "platform/audio_internal.h"

// Routes sound calls through one driver pointer, which a successful open sets and norl_close_audio
// clears. Live opening tries DirectSound and then waveOut, while the readback open selects the
// table at the end of the code. That table's functions cast the opaque norl_audio and norl_sound
// handles to the software mixer's records and leave the work to it. The readback driver lives in
// one static mixer and one heap allocation, so it has room for a single open at a time; refusing
// an open while a driver is current protects both.
static const norl_audio_driver* norl_current_driver = nullptr;

const norl_audio_driver* norl_current_audio_driver() { return norl_current_driver; }

// ---- SDL's audio subsystem, shared by the live drivers

int norl_sdl_audio_up() {
  // SIGINT and SIGTERM stay the game's own.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL counts the starts of a subsystem, so a success here has to be paired with one
  // norl_sdl_audio_down. A failed start needs no such call.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    norl_log("Can't start the audio system (%s)\n", SDL_GetError());
    return 0;
  }
  return 1;
}

void norl_sdl_audio_down() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

// ---- front end

norl_audio* norl_open_audio(norl_window* window) {
  // A second open is refused while one is live, as replacing the pointer would leave the first
  // output with no way to be closed.
  if (norl_current_driver) return nullptr;
  if (norl_option_flag("dsnd", 1)) {
    norl_audio* audio = norl_dsound_driver.open(window);
    if (audio) {
      // Remembered only once its open has succeeded; after a failure the pointer stays null and
      // the next driver gets its turn.
      norl_current_driver = &norl_dsound_driver;
      return audio;
    }
  }
  if (norl_option_flag("waveout", 1)) {
    norl_audio* audio = norl_waveout_driver.open(window);
    if (audio) {
      norl_current_driver = &norl_waveout_driver;
      return audio;
    }
  }
  return nullptr;
}

norl_audio* norl_open_readback_audio(norl_window* window, int rate, int frames) {
  if (norl_current_driver) return nullptr;
  norl_audio* audio = norl_readback_driver.open_readback(window, rate, frames);
  if (audio) norl_current_driver = &norl_readback_driver;
  return audio;
}

void norl_close_audio(norl_audio* audio) {
  if (!norl_current_driver) return;
  norl_current_driver->close(audio);
  // From here on the sound calls see no driver and return without touching their handle. Sounds
  // have to be freed before the close, as norl_sound_free reaches no driver afterwards.
  norl_current_driver = nullptr;
}

int norl_audio_update(norl_audio* audio) { return norl_current_driver ? norl_current_driver->update(audio) : 0; }

// Null means there is no block: audio is closed, or the driver has none to give, as with
// DirectSound.
const uint8_t* norl_mix_readback(norl_audio* audio) {
  return norl_current_driver ? norl_current_driver->mix(audio) : nullptr;
}

norl_sound* norl_sound_create(norl_audio* audio, int length, const uint8_t* samples, int rate) {
  return norl_current_driver ? norl_current_driver->sound_create(audio, length, samples, rate) : nullptr;
}

void norl_sound_free(norl_sound* sound) {
  if (norl_current_driver && sound) norl_current_driver->sound_free(sound);
}

// A null sound counts as a failure, so the result of a refused norl_sound_create can be passed on
// unchecked. The setters below work alike.
int norl_sound_play(norl_sound* sound) {
  return norl_current_driver && sound ? norl_current_driver->sound_play(sound) : 0;
}

int norl_sound_set_rate(norl_sound* sound, int rate) {
  return norl_current_driver && sound ? norl_current_driver->sound_set_rate(sound, rate) : 0;
}

int norl_sound_set_volume(norl_sound* sound, int volume) {
  return norl_current_driver && sound ? norl_current_driver->sound_set_volume(sound, volume) : 0;
}

int norl_sound_set_pan(norl_sound* sound, int pan) {
  return norl_current_driver && sound ? norl_current_driver->sound_set_pan(sound, pan) : 0;
}

int norl_sound_set_loop(norl_sound* sound, int flag) {
  return norl_current_driver && sound ? norl_current_driver->sound_set_loop(sound, flag) : 0;
}

// A result of 0 has two meanings: the start of the sound, or no answer because the sound is null
// or audio is closed.
int norl_sound_position(norl_sound* sound) {
  return norl_current_driver && sound ? norl_current_driver->sound_position(sound) : 0;
}

int norl_sound_write(norl_sound* sound, int length, const uint8_t* bytes, int position) {
  return norl_current_driver && sound ? norl_current_driver->sound_write(sound, length, bytes, position) : 0;
}

// ---- readback driver: the mixer on the game thread, no lock

static norl_mixer norl_readback_mixer;
// One allocation for both accumulators and the output, held from open to close.
static void* norl_readback_memory = nullptr;

// A recording block longer than this is refused (ten seconds at 88320 Hz).
static const int NORL_READBACK_MAX_FRAMES = 883200;

// The plain open carries no rate or block size, so this driver can't serve it.
static norl_audio* norl_readback_open(norl_window*) { return nullptr; }

static norl_audio* norl_readback_open_readback(norl_window*, int rate, int frames) {
  norl_log("Opening readback audio...\n");
  // The mixer divides by the rate, so 0 must not get through. The frame limit keeps the allocation
  // at or below 8832000 bytes.
  if (rate <= 0 || frames <= 0 || frames > NORL_READBACK_MAX_FRAMES) {
    norl_log("Bad readback format\n");
    return nullptr;
  }
  norl_mixer& m = norl_readback_mixer;
  // Also empties the level lists, so no entry from an earlier session is walked.
  memset(&m, 0, sizeof m);
  // Unsigned 8-bit stereo makes two bytes per frame, so 690 frames give the 1380 bytes that the
  // recording writes per tick.
  m.sixteen_bit = 0;
  m.stereo = 1;
  m.rate = rate;
  m.frames = frames;
  // Spent per side, not per sound: 16 entries cover eight sounds heard both left and right.
  m.budget = norl_option_int("sound-channels", 16);
  // Left accumulators, right accumulators, then the interleaved output.
  norl_readback_memory = malloc((size_t)frames * 10);
  if (!norl_readback_memory) {
    norl_log("Malloc failed\n");
    return nullptr;
  }
  // The 10 bytes per frame split into 4 + 4 + 2. The 32-bit arrays come first so that they stay
  // aligned; with 690 frames the output starts at byte 5520 of 6900.
  m.left = (int32_t*)norl_readback_memory;
  m.right = m.left + frames;
  m.output = (uint8_t*)(m.right + frames);
  norl_log("Audio opened!\n");
  return (norl_audio*)&m;
}

static void norl_readback_close(norl_audio*) {
  free(norl_readback_memory);
  norl_readback_memory = nullptr;
  memset(&norl_readback_mixer, 0, sizeof norl_readback_mixer);
}

// Nothing to pump: sounds advance only in mix, so calling this once per video frame doesn't
// disturb a recording paced by ticks.
static int norl_readback_update(norl_audio*) { return 1; }

// Moves the playing sounds on by one block per call. The result points into the driver's own
// memory, is overwritten by the next call and is gone after the close.
static const uint8_t* norl_readback_mix(norl_audio* audio) {
  norl_mixer* m = (norl_mixer*)audio;
  norl_mix_block(m);
  return m->output;
}

static norl_sound* norl_readback_sound_create(norl_audio* audio, int length, const uint8_t* samples, int rate) {
  return (norl_sound*)norl_mixer_create((norl_mixer*)audio, length, samples, rate);
}
static norl_sound* norl_readback_sound_clone(norl_sound* s) {
  return (norl_sound*)norl_mixer_clone((norl_mixer_sound*)s);
}
static void norl_readback_sound_free(norl_sound* s) { norl_mixer_free((norl_mixer_sound*)s); }
static int norl_readback_sound_play(norl_sound* s) { return norl_mixer_play((norl_mixer_sound*)s); }
static int norl_readback_sound_stop(norl_sound* s) { return norl_mixer_stop((norl_mixer_sound*)s); }
static int norl_readback_sound_set_rate(norl_sound* s, int r) { return norl_mixer_set_rate((norl_mixer_sound*)s, r); }
static int norl_readback_sound_set_volume(norl_sound* s, int v) {
  return norl_mixer_set_volume((norl_mixer_sound*)s, v);
}
static int norl_readback_sound_set_pan(norl_sound* s, int p) { return norl_mixer_set_pan((norl_mixer_sound*)s, p); }
static int norl_readback_sound_set_loop(norl_sound* s, int f) { return norl_mixer_set_loop((norl_mixer_sound*)s, f); }
static int norl_readback_sound_position(norl_sound* s) { return norl_mixer_position((norl_mixer_sound*)s); }
static int norl_readback_sound_write(norl_sound* s, int n, const uint8_t* bytes, int q) {
  return norl_mixer_write((norl_mixer_sound*)s, n, bytes, q);
}

// Filled by position, so the order must match the fields of norl_audio_driver. Neighbours such as
// play and stop share a type, and swapping them would still compile.
const norl_audio_driver norl_readback_driver = {
    norl_readback_open,           norl_readback_open_readback,   norl_readback_close,
    norl_readback_update,         norl_readback_mix,             norl_readback_sound_create,
    norl_readback_sound_clone,    norl_readback_sound_free,      norl_readback_sound_play,
    norl_readback_sound_stop,     norl_readback_sound_set_rate,  norl_readback_sound_set_volume,
    norl_readback_sound_set_pan,  norl_readback_sound_set_loop,  norl_readback_sound_position,
    norl_readback_sound_write,
};
