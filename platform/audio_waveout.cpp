// The waveOut driver: the software mixer feeds a ring of 64 fragments of
// 1/64 s from an audio thread of its own, kept a mix-ahead of fragments in
// front of the device. The device is an SDL audio device whose callback
// plays the written fragments in order and marks each one done, as the
// waveOut device would. Owns one static driver state.
// Rule: the audio thread allocates nothing, logs nothing and takes only the
// mixer mutex; what it has to report it leaves in atomics for the game
// thread to log.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/audio_internal.h"

// Passes mixed sound between two threads through the flags of the ring headers. The audio thread
// mixes into the next fragment and marks it queued; SDL's callback copies it out and marks it
// done, which lets the audio thread go on once its mix-ahead is full. Opening fills the buffers
// and headers before the thread starts and the device is unpaused; closing stops the thread, then
// the device, then frees the memory. Sound calls change the same mixer between two mixes, under
// its mutex.
enum { WAVE_FRAGMENTS = 64 };
// A store replaces the whole flag word, so a header is in one state at a time: 0 when fresh, then
// queued, then done, then queued again on the next lap.
enum { WHDR_DONE = 1, WHDR_INQUEUE = 0x10 };
enum { WAVE_STOP = 2 };  // in the flags

struct norl_wave_header {
  uint8_t* data;
  int32_t bytes;
  std::atomic<int> flags;
};

struct norl_waveout_state {
  SDL_AudioDeviceID device;
  std::atomic<int> fragments_written;
  int mixahead;
  std::atomic<int> flags;
  uint8_t* block;  // the 64 fragments
  norl_wave_header headers[WAVE_FRAGMENTS];
  std::thread thread;
  int thread_started;
  // Guards the mixer alone; the ring needs no lock, as its flags hand the fragments over.
  std::mutex mixer_mutex;
  norl_mixer mixer;
  // The device side, touched only by SDL's callback (and the reset request).
  int play_index;
  int play_offset;
  std::atomic<int> reset_to;  // -1, or the fragment to play next after a reset
  uint8_t silence;
  // Reports of the audio thread, logged by the game thread.
  std::atomic<int> timeouts;
  std::atomic<int> timeout_fragment;
  int timeouts_logged;
};

static norl_waveout_state norl_waveout;

// Rounds down to whole fragments: 125 ms gives 125 * 64 / 1000 = 8. The result is held to 1..32,
// so 10 ms still gives 1, and 1000 ms gives 32 rather than 64, which leaves half the ring out of
// the queue.
int norl_waveout_mixahead_fragments(int milliseconds) {
  int64_t m = (int64_t)milliseconds * 64 / 1000;
  if (m > 32) return 32;
  if (m <= 0) return 1;
  return (int)m;
}

// SDL's thread: the device playing the written fragments in order.
static void norl_waveout_device(void* user, Uint8* stream, int length) {
  norl_waveout_state* st = (norl_waveout_state*)user;
  int reset = st->reset_to.exchange(-1);
  if (reset >= 0) {
    // waveOutReset: every fragment in flight is returned unplayed.
    for (norl_wave_header& h : st->headers)
      if (h.flags.load(std::memory_order_acquire) & WHDR_INQUEUE) h.flags.store(WHDR_DONE, std::memory_order_release);
    st->play_index = reset;
    st->play_offset = 0;
  }
  while (length > 0) {
    norl_wave_header& h = st->headers[st->play_index];
    if (!(h.flags.load(std::memory_order_acquire) & WHDR_INQUEUE)) {
      // Nothing is ready, so the rest of the buffer becomes silence. The index stays put, and a
      // late fragment is still played from its start.
      memset(stream, st->silence, (size_t)length);
      return;
    }
    // A callback need not match fragment bounds. At 22050 Hz stereo a fragment holds 344 * 2 = 688
    // bytes; a request of 1024 takes 688 from one header and 336 from the next, where play_offset
    // resumes in the following call.
    int n = h.bytes - st->play_offset;
    if (n > length) n = length;
    memcpy(stream, h.data + st->play_offset, (size_t)n);
    stream += n;
    length -= n;
    st->play_offset += n;
    if (st->play_offset == h.bytes) {
      h.flags.store(WHDR_DONE, std::memory_order_release);
      st->play_offset = 0;
      st->play_index = (st->play_index + 1) % WAVE_FRAGMENTS;
    }
  }
}

static int norl_waveout_stopping(norl_waveout_state* st) { return (st->flags.load() & WAVE_STOP) != 0; }

static void norl_waveout_thread(norl_waveout_state* st) {
  const int M = st->mixahead;
  int b = 0;
  while (!norl_waveout_stopping(st)) {
    st->fragments_written.fetch_add(1);
    st->mixer.output = st->headers[b].data;
    {
      std::lock_guard<std::mutex> lock(st->mixer_mutex);
      norl_mix_block(&st->mixer);
    }
    // The release store pairs with the callback's acquire load: whoever sees the queued flag also
    // sees the mixed bytes. Set before the mix, it would let half-mixed sound be played.
    st->headers[b].flags.store(WHDR_INQUEUE, std::memory_order_release);
    b = (b + 1) % WAVE_FRAGMENTS;
    if (st->fragments_written.load() < M) continue;
    // b is already the next slot to fill, so b - M is the oldest of the last M. With M = 8, after
    // fragments 0 to 7 the thread waits for fragment 0. Adding 64 keeps the index from going
    // negative after a wrap: for b = 2, (2 - 8 + 64) % 64 = 58.
    norl_wave_header& oldest = st->headers[(b - M + WAVE_FRAGMENTS) % WAVE_FRAGMENTS];
    int waited = 0;
    while (!(oldest.flags.load(std::memory_order_acquire) & WHDR_DONE) && !norl_waveout_stopping(st)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      waited += 15;
      if (waited > 1000) {
        // A fragment the device never returns: reset it and wait afresh.
        st->reset_to.store(b);
        // Stored before the count goes up, so a reader that sees the new count finds a fragment
        // number at least as recent.
        st->timeout_fragment.store(st->fragments_written.load());
        st->timeouts.fetch_add(1);
        waited = 0;
      }
    }
  }
}

// Compares the count with the last one logged, so several timeouts between two calls give one
// line.
static void norl_waveout_report(norl_waveout_state* st) {
  int timeouts = st->timeouts.load();
  if (timeouts != st->timeouts_logged) {
    norl_log("Audio thread: Timeout on fragment %d\n", st->timeout_fragment.load());
    st->timeouts_logged = timeouts;
  }
}

static void norl_waveout_close(norl_audio*);

// Drops the pointers without freeing them, so the buffers must be freed and the thread and device
// stopped beforehand.
static void norl_waveout_clear(norl_waveout_state* st) {
  st->device = 0;
  st->fragments_written = 0;
  st->mixahead = 1;
  st->flags = 0;
  st->block = nullptr;
  for (norl_wave_header& h : st->headers) {
    h.data = nullptr;
    h.bytes = 0;
    h.flags = 0;
  }
  st->thread_started = 0;
  memset(&st->mixer, 0, sizeof st->mixer);
  st->play_index = 0;
  st->play_offset = 0;
  st->reset_to = -1;
  st->timeouts = 0;
  st->timeout_fragment = 0;
  st->timeouts_logged = 0;
}

static norl_audio* norl_waveout_open(norl_window*) {
  norl_waveout_state* st = &norl_waveout;
  norl_log("Opening waveOut audio...\n");
  if (st->device) {
    norl_log("Audio already open\n");
    return nullptr;
  }
  norl_waveout_clear(st);
  if (!norl_sdl_audio_up()) {
    norl_log("No audio device\n");
    return nullptr;
  }
  int devices = SDL_GetNumAudioDevices(0);
  const char* name = devices > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
  norl_log("Found a %s\n", name ? name : SDL_GetCurrentAudioDriver());
  int channels = 2;
  SDL_AudioSpec caps;
  if (devices > 0 && SDL_GetAudioDeviceSpec(0, 0, &caps) == 0 && caps.channels > 0) channels = caps.channels >= 2 ? 2 : 1;

  norl_mixer& m = st->mixer;
  m.budget = norl_option_int("sound-channels", 16);
  int rate = norl_option_int("sound-rate", 22050);
  if (rate < 64 * 16 || rate > 384000) {
    norl_log("Bad sound-rate %d, using 22050\n", rate);
    rate = 22050;
  }
  m.rate = rate;
  // Rounds down: 22050 / 64 gives 344 frames, slightly less than 1/64 s.
  m.frames = rate / 64;
  m.sixteen_bit = 0;
  m.stereo = channels == 2;
  st->mixahead = norl_waveout_mixahead_fragments(norl_option_int("sound-mixahead", 125));
  norl_log("Waveout rate: %d\n", rate);
  norl_log("Waveout channels: %d\n", m.budget);
  norl_log("Waveout mixahead: %d\n", st->mixahead * 1000 / 64);

  SDL_AudioSpec want, have;
  memset(&want, 0, sizeof want);
  want.freq = rate;
  want.format = AUDIO_U8;
  want.channels = (Uint8)channels;
  want.samples = 512;
  want.callback = norl_waveout_device;
  want.userdata = st;
  st->silence = 128;
  // SDL opens a device paused, so the callback doesn't run while the headers are still empty. With
  // no changes allowed, SDL converts to the device's own format, and the callback deals in
  // unsigned bytes at this rate.
  st->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!st->device) {
    norl_log("Can't open waveOut\n");
    norl_sdl_audio_down();
    return nullptr;
  }

  const int C = m.stereo ? 2 : 1;
  const size_t fragment_bytes = (size_t)m.frames * C;
  st->block = (uint8_t*)malloc(WAVE_FRAGMENTS * fragment_bytes);
  // One allocation holds both channels, left first, which is why close frees m.left and not
  // m.right.
  m.left = (int32_t*)malloc(sizeof(int32_t) * (size_t)m.frames * C);
  if (!st->block || !m.left) {
    norl_log(st->block ? "malloc() failed\n" : "GlobalAlloc() failed\n");
    // Close copes with this half-built state: thread_started is 0, so nothing is joined, and free
    // accepts a null pointer.
    norl_waveout_close((norl_audio*)st);
    return nullptr;
  }
  m.right = m.stereo ? m.left + m.frames : nullptr;
  for (int i = 0; i < WAVE_FRAGMENTS; i++) {
    st->headers[i].data = st->block + i * fragment_bytes;
    st->headers[i].bytes = (int32_t)fragment_bytes;
    st->headers[i].flags = 0;
  }
  st->thread = std::thread(norl_waveout_thread, st);
  st->thread_started = 1;
  norl_log("Audio thread begin\n");
  SDL_PauseAudioDevice(st->device, 0);
  norl_log("Audio opened!\n");
  return (norl_audio*)st;
}

// The order matters. The thread is joined first because it mixes into the block; it sees the stop
// flag after its current sleep or mix. SDL_CloseAudioDevice then ends the callback, which reads
// the block, and after that the memory can go.
static void norl_waveout_close(norl_audio*) {
  norl_waveout_state* st = &norl_waveout;
  if (!st->device) {
    norl_log("Can't close audio, not open\n");
    return;
  }
  norl_log("Closing audio\n");
  // Never under the mixer mutex: the thread may be waiting for it.
  if (st->thread_started) {
    st->flags.fetch_or(WAVE_STOP);
    st->thread.join();
    st->thread_started = 0;
    norl_waveout_report(st);
    norl_log("Audio thread end\n");
  }
  SDL_CloseAudioDevice(st->device);
  norl_sdl_audio_down();
  free(st->block);
  free(st->mixer.left);
  norl_waveout_clear(st);
}

static int norl_waveout_update(norl_audio*) {
  norl_waveout_report(&norl_waveout);
  return 1;
}

static const uint8_t* norl_waveout_mix(norl_audio*) { return nullptr; }
static norl_audio* norl_waveout_open_readback(norl_window*, int, int) { return nullptr; }

// Every sound call is one mixer call under the mixer mutex.
#define NORL_LOCKED(call)                                      \
  std::lock_guard<std::mutex> lock(norl_waveout.mixer_mutex); \
  return call

// The macro's return evaluates the call while the guard is held and unlocks afterwards. The handle
// given out is the mixer's own sound, cast, and the calls below cast it back.
static norl_sound* norl_waveout_sound_create(norl_audio*, int length, const uint8_t* samples, int rate) {
  NORL_LOCKED((norl_sound*)norl_mixer_create(&norl_waveout.mixer, length, samples, rate));
}
static norl_sound* norl_waveout_sound_clone(norl_sound* s) {
  NORL_LOCKED((norl_sound*)norl_mixer_clone((norl_mixer_sound*)s));
}
static void norl_waveout_sound_free(norl_sound* s) { NORL_LOCKED(norl_mixer_free((norl_mixer_sound*)s)); }
static int norl_waveout_sound_play(norl_sound* s) { NORL_LOCKED(norl_mixer_play((norl_mixer_sound*)s)); }
static int norl_waveout_sound_stop(norl_sound* s) { NORL_LOCKED(norl_mixer_stop((norl_mixer_sound*)s)); }
static int norl_waveout_sound_set_rate(norl_sound* s, int r) {
  NORL_LOCKED(norl_mixer_set_rate((norl_mixer_sound*)s, r));
}
static int norl_waveout_sound_set_volume(norl_sound* s, int v) {
  NORL_LOCKED(norl_mixer_set_volume((norl_mixer_sound*)s, v));
}
static int norl_waveout_sound_set_pan(norl_sound* s, int p) {
  NORL_LOCKED(norl_mixer_set_pan((norl_mixer_sound*)s, p));
}
static int norl_waveout_sound_set_loop(norl_sound* s, int f) {
  NORL_LOCKED(norl_mixer_set_loop((norl_mixer_sound*)s, f));
}
static int norl_waveout_sound_position(norl_sound* s) { NORL_LOCKED(norl_mixer_position((norl_mixer_sound*)s)); }
static int norl_waveout_sound_write(norl_sound* s, int n, const uint8_t* bytes, int q) {
  NORL_LOCKED(norl_mixer_write((norl_mixer_sound*)s, n, bytes, q));
}

// Filled by position, so the order must follow the struct's members. Rate, volume, pan and loop
// share one signature, and swapping two of them would still compile.
const norl_audio_driver norl_waveout_driver = {
    norl_waveout_open,          norl_waveout_open_readback,  norl_waveout_close,
    norl_waveout_update,        norl_waveout_mix,            norl_waveout_sound_create,
    norl_waveout_sound_clone,   norl_waveout_sound_free,     norl_waveout_sound_play,
    norl_waveout_sound_stop,    norl_waveout_sound_set_rate, norl_waveout_sound_set_volume,
    norl_waveout_sound_set_pan, norl_waveout_sound_set_loop, norl_waveout_sound_position,
    norl_waveout_sound_write,
};
