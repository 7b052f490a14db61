// The DirectSound driver: one secondary buffer per sound, mixed by the
// sound system rather than by our mixer. In place of the OS's sound system
// a small one of our own sits on an SDL audio device: its buffers have a
// frequency, a volume and pan in hundredths of a decibel, a play cursor and
// a looping flag, and SDL's callback mixes the playing ones. The driver's
// own logic (attenuation table, volume and pan mapping, shadow copies,
// ring writes) stays as it is above that.
// Rule: the callback allocates nothing and logs nothing; every buffer
// change on the game thread holds SDL's device lock, the only lock here.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/audio_internal.h"

// ---- the sound system

enum { DSBCAPS_STATIC = 0x2, DSBCAPS_CTRLFREQUENCY = 0x20, DSBCAPS_CTRLPAN = 0x40, DSBCAPS_CTRLVOLUME = 0x80 };
// The limit of 64 MiB also keeps a length shifted into 32.32 form well inside 64 bits, as the
// callback needs.
enum { DS_MIX_RATE = 44100, DS_MAX_BUFFER = 1 << 26 };

// Sample data kept apart from the buffer, so duplicates play the same bytes with their own cursor,
// frequency and gains. A write through one of them is heard in the others too.
struct norl_ds_memory {
  int32_t references;
  int32_t length;
  uint8_t* bytes;
};

struct norl_ds_system;

// One voice. The callback reads the two gains and not volume or pan, so a change to those is heard
// only after norl_ds_gains.
struct norl_ds_buffer {
  norl_ds_buffer* next;
  norl_ds_system* system;
  norl_ds_memory* memory;  // shared with duplicates
  uint32_t caps;
  int32_t frequency;
  int32_t volume;  // hundredths of a decibel, -10000..0
  int32_t pan;     // -10000 (left) .. 10000 (right)
  int32_t gain_left, gain_right;  // 16.16
  int playing;
  int looping;
  uint64_t cursor;  // 32.32 samples
};

// The callback works from this record, so it must outlive the device. The accumulators have room
// for frames frames, the most that one callback mixes.
struct norl_ds_system {
  SDL_AudioDeviceID device;
  int rate;
  norl_ds_buffer* buffers;
  int32_t* accumulators;  // left and right per frame of one callback
  int frames;
};

// Runs on SDL's audio thread. SDL holds the device lock around the call, which is why the list and
// the buffers are read here without locking.
static void norl_ds_mix(void* user, Uint8* stream, int length) {
  norl_ds_system* sys = (norl_ds_system*)user;
  // Four bytes per frame: two channels of 16 bits.
  int frames = length / 4;
  // A request longer than the accumulators is cut to fit, and the rest of the stream is filled
  // with silence at the end.
  if (frames > sys->frames) frames = sys->frames;
  int32_t* acc = sys->accumulators;
  memset(acc, 0, sizeof(int32_t) * 2 * (size_t)frames);
  for (norl_ds_buffer* b = sys->buffers; b; b = b->next) {
    if (!b->playing) continue;
    const uint8_t* data = b->memory->bytes;
    const uint64_t end = (uint64_t)b->memory->length << 32;
    // Source samples per output frame in 32.32. A 22050 Hz buffer at 44100 Hz gives 0x80000000,
    // half a sample, so each sample is heard twice. Worked out anew per callback, so a changed
    // frequency takes hold at the next one.
    const uint64_t step = ((uint64_t)b->frequency << 32) / (uint64_t)sys->rate;
    for (int i = 0; i < frames; i++) {
      // Checked before the read, so the cursor never indexes past the data, however large the
      // step.
      if (b->cursor >= end) {
        if (!b->looping) {
          // A finished sound also rewinds, so its position reads 0 afterwards.
          b->playing = 0;
          b->cursor = 0;
          break;
        }
        // The remainder keeps the overshoot, so a loop doesn't drift: with 100 samples, a cursor
        // of 100.5 goes on at 0.5.
        b->cursor %= end;
      }
      // Unsigned 8-bit to signed 16-bit range: 128 becomes 0, 0 becomes -32768 and 255 becomes
      // 32512.
      int s = ((int)data[b->cursor >> 32] - 128) * 256;
      acc[2 * i] += (int32_t)(((int64_t)s * b->gain_left) >> 16);
      acc[2 * i + 1] += (int32_t)(((int64_t)s * b->gain_right) >> 16);
      b->cursor += step;
    }
  }
  int16_t* out = (int16_t*)stream;
  // Clamped only after the buffers are summed, so two loud ones may pass the 16-bit range in
  // between and be brought back by a third.
  for (int i = 0; i < 2 * frames; i++) out[i] = (int16_t)(acc[i] < -32768 ? -32768 : (acc[i] > 32767 ? 32767 : acc[i]));
  if (frames * 4 < length) memset(stream + frames * 4, 0, (size_t)(length - frames * 4));
}

// Builds the system in steps and undoes the finished ones on a failure, so a null result leaves
// neither an open device nor a count on SDL's audio subsystem.
static norl_ds_system* norl_ds_create() {
  if (!norl_sdl_audio_up()) return nullptr;
  norl_ds_system* sys = (norl_ds_system*)calloc(1, sizeof(norl_ds_system));
  if (!sys) {
    norl_sdl_audio_down();
    return nullptr;
  }
  SDL_AudioSpec want, have;
  memset(&want, 0, sizeof want);
  want.freq = DS_MIX_RATE;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = norl_ds_mix;
  want.userdata = sys;
  sys->rate = DS_MIX_RATE;
  // The last argument allows no changes to the format, so SDL converts for the hardware and the
  // callback can rely on 44100 Hz, 16-bit stereo.
  sys->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (sys->device) {
    sys->frames = have.samples;
    sys->accumulators = (int32_t*)malloc(sizeof(int32_t) * 2 * (size_t)sys->frames);
  }
  if (!sys->device || !sys->accumulators) {
    if (sys->device) SDL_CloseAudioDevice(sys->device);
    free(sys);
    norl_sdl_audio_down();
    return nullptr;
  }
  // SDL opens a device paused, so this is what starts the callback. The frame count and the
  // accumulators must be in place before it.
  SDL_PauseAudioDevice(sys->device, 0);
  return sys;
}

// A plain count is enough: norl_ds_release_buffer calls this under the device lock, and
// norl_ds_release only after the device is closed.
static void norl_ds_memory_release(norl_ds_memory* m) {
  if (--m->references == 0) {
    free(m->bytes);
    free(m);
  }
}

static void norl_ds_release(norl_ds_system* sys) {
  // Closing first ends the callback, after which the buffers and accumulators can be freed without
  // the lock.
  SDL_CloseAudioDevice(sys->device);
  // The system takes its buffers with it, as the OS's does.
  for (norl_ds_buffer* b = sys->buffers; b;) {
    norl_ds_buffer* next = b->next;
    norl_ds_memory_release(b->memory);
    free(b);
    b = next;
  }
  free(sys->accumulators);
  free(sys);
  norl_sdl_audio_down();
}

// Turns hundredths of a decibel into 16.16 factors. Pan only weakens the far side: 10000 leaves
// the right at 1.0 and takes the left down to 0.00001. A volume of -10000 gives 0.655, which is
// cut to a gain of 0, full silence. Once the buffer is in the list, the caller must hold the lock.
static void norl_ds_gains(norl_ds_buffer* b) {
  double amplitude = pow(10.0, b->volume / 2000.0);
  double left = b->pan > 0 ? pow(10.0, -b->pan / 2000.0) : 1.0;
  double right = b->pan < 0 ? pow(10.0, b->pan / 2000.0) : 1.0;
  b->gain_left = (int32_t)(amplitude * left * 65536.0);
  b->gain_right = (int32_t)(amplitude * right * 65536.0);
}

// The buffer has to be fully set up by now, as the callback may meet it as soon as the lock is
// released.
static void norl_ds_attach(norl_ds_system* sys, norl_ds_buffer* b) {
  SDL_LockAudioDevice(sys->device);
  b->next = sys->buffers;
  sys->buffers = b;
  SDL_UnlockAudioDevice(sys->device);
}

static norl_ds_buffer* norl_ds_create_buffer(norl_ds_system* sys, int length, int frequency, uint32_t caps) {
  if (length <= 0 || length > DS_MAX_BUFFER || frequency <= 0) return nullptr;
  norl_ds_buffer* b = (norl_ds_buffer*)calloc(1, sizeof(norl_ds_buffer));
  norl_ds_memory* m = (norl_ds_memory*)calloc(1, sizeof(norl_ds_memory));
  uint8_t* bytes = (uint8_t*)malloc((size_t)length);
  // The three allocations are checked together; free accepts those that came back null.
  if (!b || !m || !bytes) {
    free(b);
    free(m);
    free(bytes);
    return nullptr;
  }
  // 128 is silence in unsigned 8-bit; zeros would be the loudest negative value.
  memset(bytes, 128, (size_t)length);
  *m = norl_ds_memory{1, length, bytes};
  b->system = sys;
  b->memory = m;
  b->caps = caps;
  b->frequency = frequency;
  // calloc leaves volume and pan at 0, which means full level and centred. Without this call the
  // gains would stay 0 and the buffer silent.
  norl_ds_gains(b);
  norl_ds_attach(sys, b);
  return b;
}

// The duplicate takes over the settings and shares the samples, but starts stopped at the
// beginning, since playing, looping and cursor keep the zeros from calloc.
static norl_ds_buffer* norl_ds_duplicate(norl_ds_buffer* original) {
  norl_ds_buffer* b = (norl_ds_buffer*)calloc(1, sizeof(norl_ds_buffer));
  if (!b) return nullptr;
  SDL_LockAudioDevice(original->system->device);
  b->system = original->system;
  b->memory = original->memory;
  // Keeps the samples alive if the original is released first.
  b->memory->references++;
  b->caps = original->caps;
  b->frequency = original->frequency;
  b->volume = original->volume;
  b->pan = original->pan;
  SDL_UnlockAudioDevice(original->system->device);
  norl_ds_gains(b);
  norl_ds_attach(b->system, b);
  return b;
}

static void norl_ds_release_buffer(norl_ds_buffer* b) {
  norl_ds_system* sys = b->system;
  SDL_LockAudioDevice(sys->device);
  for (norl_ds_buffer** p = &sys->buffers; *p; p = &(*p)->next)
    if (*p == b) {
      *p = b->next;
      break;
    }
  norl_ds_memory_release(b->memory);
  SDL_UnlockAudioDevice(sys->device);
  // Out of the list, the buffer can no longer be reached by the callback, so freeing it needs no
  // lock.
  free(b);
}

// Lock..unlock brackets a copy into the buffer: the two parts of a ring
// region at offset for n bytes.
static int norl_ds_lock(norl_ds_buffer* b, int offset, int n, uint8_t** p1, int* n1, uint8_t** p2, int* n2) {
  int L = b->memory->length;
  // On a refusal the lock has not been taken, so a caller that gets 0 must not call
  // norl_ds_unlock.
  if (offset < 0 || offset >= L || n <= 0 || n > L) return 0;
  // Stays held on return until norl_ds_unlock, so the callback can't mix a half-copied region. In
  // a ring of 1000, 300 bytes at offset 900 become 100 bytes at 900 and 200 at the start.
  SDL_LockAudioDevice(b->system->device);
  *p1 = b->memory->bytes + offset;
  *n1 = n < L - offset ? n : L - offset;
  *p2 = n > *n1 ? b->memory->bytes : nullptr;
  *n2 = n - *n1;
  return 1;
}

static void norl_ds_unlock(norl_ds_buffer* b) { SDL_UnlockAudioDevice(b->system->device); }

// Leaves the cursor alone, so a stopped buffer resumes where it was; starting from the top takes
// norl_ds_set_position first.
static void norl_ds_play(norl_ds_buffer* b, int looping) {
  SDL_LockAudioDevice(b->system->device);
  b->looping = looping;
  b->playing = 1;
  SDL_UnlockAudioDevice(b->system->device);
}

static void norl_ds_stop(norl_ds_buffer* b) {
  SDL_LockAudioDevice(b->system->device);
  b->playing = 0;
  SDL_UnlockAudioDevice(b->system->device);
}

static void norl_ds_set_position(norl_ds_buffer* b, int position) {
  SDL_LockAudioDevice(b->system->device);
  b->cursor = (uint64_t)position << 32;
  SDL_UnlockAudioDevice(b->system->device);
}

static int norl_ds_position(norl_ds_buffer* b) {
  SDL_LockAudioDevice(b->system->device);
  int position = (int)(b->cursor >> 32);
  SDL_UnlockAudioDevice(b->system->device);
  return position;
}

static int norl_ds_set_frequency(norl_ds_buffer* b, int frequency) {
  // The driver sets the frequency flag only for sounds created with rate 0. A sound with a fixed
  // rate gets 0 back here and keeps its rate.
  if (!(b->caps & DSBCAPS_CTRLFREQUENCY) || frequency < 100 || frequency > 1000000) return 0;
  SDL_LockAudioDevice(b->system->device);
  b->frequency = frequency;
  SDL_UnlockAudioDevice(b->system->device);
  return 1;
}

static int norl_ds_set_volume_pan(norl_ds_buffer* b, int volume, int pan) {
  if (volume < -10000 || volume > 0 || pan < -10000 || pan > 10000) return 0;
  SDL_LockAudioDevice(b->system->device);
  b->volume = volume;
  b->pan = pan;
  // Done under the same lock as the two values, so the callback can't mix with one gain new and
  // the other old.
  norl_ds_gains(b);
  SDL_UnlockAudioDevice(b->system->device);
  return 1;
}

// ---- the driver

struct norl_dsound_state {
  norl_ds_system* system;
};

// Volume and pan are kept here in the caller's amplitude units, because the buffer's volume
// depends on both and is worked out again when either changes.
struct norl_dsound_sound {
  norl_dsound_state* audio;
  norl_ds_buffer* buffer;
  norl_sample_block* block;  // the shadow copy, shared with clones
  int32_t volume;
  int32_t pan;
  uint8_t flags;  // bit 0: loop
};

// Entry k holds the attenuation of amplitude 32 x k. The extra last entry lets the interpolation
// read k + 1 at the top of the range.
static int16_t norl_dsound_table[1025];

// Interpolates between table entries, which avoids a logarithm per call. For 16400, k is 512 with
// 16 left over: -602 plus 16/32 of the way to -600 gives -601. Values outside 0..0x7fff get the
// end points.
int norl_dsound_attenuation(int v) {
  static int built = 0;
  if (!built) {
    // Set by hand, as the logarithm of 0 is minus infinity.
    norl_dsound_table[0] = -10000;
    for (int k = 1; k < 1024; k++) norl_dsound_table[k] = (int16_t)(2000.0 * log10(k / 1024.0));
    norl_dsound_table[1024] = 0;
    built = 1;
  }
  if (v < 0) return -10000;
  if (v > 0x7fff) return 0;
  int k = v / 32;
  return norl_dsound_table[k] + (((norl_dsound_table[k + 1] - norl_dsound_table[k]) * (v % 32)) >> 5);
}

// The factor a / 2 + 0x4000 rises from one half at the centre to almost one at either side. At
// volume 0x7fff, pan 0 gives amplitude 16383 and a buffer volume of -603, while pan 0x7fff gives
// 32766 and 0, with a buffer pan of 10000.
void norl_dsound_volume_pan(int volume, int pan, int* buffer_volume, int* buffer_pan) {
  int a;
  if (pan < 0) {
    *buffer_pan = norl_dsound_attenuation(pan + 0x7fff);
    a = -pan;
  } else {
    *buffer_pan = -norl_dsound_attenuation(0x7fff - pan);
    a = pan;
  }
  // 64-bit: the stored volume is the caller's, unclamped.
  *buffer_volume = norl_dsound_attenuation((int)std::max<int64_t>(-1, std::min<int64_t>(0x8000, (int64_t)(a / 2 + 0x4000) * volume / 32768)));
}

static int norl_dsound_apply_volume_pan(norl_dsound_sound* s) {
  int volume, pan;
  norl_dsound_volume_pan(s->volume, s->pan, &volume, &pan);
  return norl_ds_set_volume_pan(s->buffer, volume, pan);
}

// Fills the buffer from the shadow block. Both were made with the same length, so the region is
// the whole ring and passes the check in norl_ds_lock.
static int norl_dsound_upload(norl_dsound_sound* s) {
  uint8_t *p1, *p2;
  int n1, n2;
  if (!norl_ds_lock(s->buffer, 0, s->block->length, &p1, &n1, &p2, &n2)) return 0;
  memcpy(p1, s->block->samples, (size_t)n1);
  if (n2) memcpy(p2, s->block->samples + n1, (size_t)n2);
  norl_ds_unlock(s->buffer);
  return 1;
}

static norl_audio* norl_dsound_open(norl_window*) {
  norl_dsound_state* st = (norl_dsound_state*)calloc(1, sizeof(norl_dsound_state));
  if (!st) return nullptr;
  st->system = norl_ds_create();
  if (!st->system) {
    norl_log("Can't open DirectSound\n");
    free(st);
    return nullptr;
  }
  norl_log("DirectSound opened\n");
  return (norl_audio*)st;
}

// This driver plays in real time on SDL's thread and can't produce blocks on request.
static norl_audio* norl_dsound_open_readback(norl_window*, int, int) { return nullptr; }

static void norl_dsound_close(norl_audio* audio) {
  norl_dsound_state* st = (norl_dsound_state*)audio;
  if (!st) return;
  norl_ds_release(st->system);
  free(st);
}

// SDL's callback does the mixing, so the game thread has nothing to pump.
static int norl_dsound_update(norl_audio*) { return 1; }
static const uint8_t* norl_dsound_mix(norl_audio*) { return nullptr; }

static norl_sound* norl_dsound_sound_create(norl_audio* audio, int length, const uint8_t* samples, int rate) {
  norl_dsound_state* st = (norl_dsound_state*)audio;
  if (!st || length <= 0 || length > DS_MAX_BUFFER || !samples || rate < 0) return nullptr;
  norl_dsound_sound* s = (norl_dsound_sound*)calloc(1, sizeof(norl_dsound_sound));
  // Header and samples share one allocation, so freeing the block frees both and samples must
  // never be freed by itself.
  norl_sample_block* block = (norl_sample_block*)malloc(sizeof(norl_sample_block) + (size_t)length);
  if (!s || !block) {
    free(s);
    free(block);
    return nullptr;
  }
  block->references = 1;
  block->length = length;
  block->samples = (uint8_t*)(block + 1);
  memcpy(block->samples, samples, (size_t)length);
  uint32_t caps = DSBCAPS_STATIC | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
  // Rate 0 marks a sound whose rate is set later; until then it plays at 22050 Hz. Any other rate
  // is fixed for good.
  if (rate == 0) caps |= DSBCAPS_CTRLFREQUENCY;
  s->audio = st;
  s->block = block;
  s->buffer = norl_ds_create_buffer(st->system, length, rate ? rate : 22050, caps);
  if (!s->buffer || !norl_dsound_upload(s)) {
    // A created buffer is already in the system's list, so it has to be taken out there and not
    // just freed.
    if (s->buffer) norl_ds_release_buffer(s->buffer);
    free(block);
    free(s);
    return nullptr;
  }
  s->volume = 0x7fff;
  s->pan = 0;
  s->flags = 0;
  return (norl_sound*)s;
}

static norl_sound* norl_dsound_sound_clone(norl_sound* sound) {
  norl_dsound_sound* o = (norl_dsound_sound*)sound;
  norl_dsound_sound* s = (norl_dsound_sound*)calloc(1, sizeof(norl_dsound_sound));
  if (!s) return nullptr;
  s->buffer = norl_ds_duplicate(o->buffer);
  if (!s->buffer) {
    free(s);
    return nullptr;
  }
  s->audio = o->audio;
  s->block = o->block;
  // The shadow block and the buffer's memory carry separate counts. norl_ds_duplicate has raised
  // the other one, and norl_dsound_sound_free lowers both.
  s->block->references++;
  s->flags = o->flags;
  s->volume = 0;
  s->pan = 0;
  return (norl_sound*)s;
}

static void norl_dsound_sound_free(norl_sound* sound) {
  norl_dsound_sound* s = (norl_dsound_sound*)sound;
  norl_ds_release_buffer(s->buffer);
  if (--s->block->references == 0) free(s->block);
  free(s);
}

static int norl_dsound_sound_play(norl_sound* sound) {
  norl_dsound_sound* s = (norl_dsound_sound*)sound;
  // Rewound first, so playing a sound that is already running starts it over.
  norl_ds_set_position(s->buffer, 0);
  norl_ds_play(s->buffer, s->flags & 1);
  return 1;
}

static int norl_dsound_sound_stop(norl_sound* sound) {
  norl_ds_stop(((norl_dsound_sound*)sound)->buffer);
  return 1;
}

static int norl_dsound_sound_set_rate(norl_sound* sound, int rate) {
  return norl_ds_set_frequency(((norl_dsound_sound*)sound)->buffer, rate);
}

static int norl_dsound_sound_set_volume(norl_sound* sound, int volume) {
  norl_dsound_sound* s = (norl_dsound_sound*)sound;
  s->volume = volume;
  return norl_dsound_apply_volume_pan(s);
}

static int norl_dsound_sound_set_pan(norl_sound* sound, int pan) {
  norl_dsound_sound* s = (norl_dsound_sound*)sound;
  // Limited so that the sums in norl_dsound_volume_pan don't fall below 0.
  s->pan = pan < -0x7fff ? -0x7fff : (pan > 0x7fff ? 0x7fff : pan);
  return norl_dsound_apply_volume_pan(s);
}

// Changes only the stored flag, which norl_dsound_sound_play hands to the buffer. A sound already
// playing keeps its old looping until it is played again.
static int norl_dsound_sound_set_loop(norl_sound* sound, int flag) {
  norl_dsound_sound* s = (norl_dsound_sound*)sound;
  s->flags = (uint8_t)(flag ? s->flags | 1 : s->flags & ~1);
  return 1;
}

static int norl_dsound_sound_position(norl_sound* sound) {
  return norl_ds_position(((norl_dsound_sound*)sound)->buffer);
}

static int norl_dsound_sound_write(norl_sound* sound, int n, const uint8_t* bytes, int q) {
  norl_dsound_sound* s = (norl_dsound_sound*)sound;
  // Nothing to write counts as success.
  if (n <= 0 || !bytes) return 1;
  // Updates the shadow first and trims the three values to the span stored. norl_ds_lock depends
  // on that, as it refuses a position outside the ring or more bytes than it holds. The callback
  // doesn't read the shadow, so no lock is needed yet.
  norl_block_write(s->block, &n, &bytes, &q);
  uint8_t *p1, *p2;
  int n1, n2;
  if (!norl_ds_lock(s->buffer, q, n, &p1, &n1, &p2, &n2)) return 0;
  memcpy(p1, bytes, (size_t)n1);
  if (n2) memcpy(p2, bytes + n1, (size_t)n2);
  norl_ds_unlock(s->buffer);
  return 1;
}

const norl_audio_driver norl_dsound_driver = {
    norl_dsound_open,          norl_dsound_open_readback,  norl_dsound_close,
    norl_dsound_update,        norl_dsound_mix,            norl_dsound_sound_create,
    norl_dsound_sound_clone,   norl_dsound_sound_free,     norl_dsound_sound_play,
    norl_dsound_sound_stop,    norl_dsound_sound_set_rate, norl_dsound_sound_set_volume,
    norl_dsound_sound_set_pan, norl_dsound_sound_set_loop, norl_dsound_sound_position,
    norl_dsound_sound_write,
};
