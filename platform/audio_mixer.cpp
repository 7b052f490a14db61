// The software mixer: 8-bit unsigned mono sounds mixed into blocks of
// 8-bit or 16-bit output through level tables, loudest entries first, with
// level changes, restarts and stops held until the next zero crossing.
// Owns the level tables (built once, kept). The mixer takes no lock and
// never takes the fatal path: its callers' locks are theirs.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/audio_internal.h"

// ---- level tables

static int8_t norl_level_tables[MIX_LEVELS - 1][256];

// Level 0 is silence and has no table, hence the index level - 1. The farthest sample, 0, maps to
// -123 at level 31 and to -63 at level 16.
static void norl_build_level_tables() {
  for (int level = 1; level < MIX_LEVELS; level++) {
    int8_t* table = norl_level_tables[level - 1];
    // A running sum adds the level per step of |d| and carries past 31
    // into the value: value(|d|) = floor((|d| - 1) x level / 32).
    int value = 0, sum = 0;
    table[128] = 0;
    for (int magnitude = 1; magnitude <= 128; magnitude++) {
      if (magnitude > 1) {
        sum += level;
        while (sum > 31) {
          sum -= 32;
          value++;
        }
      }
      // Samples reach 128 steps below the midpoint but only 127 above it, so magnitude 128 has no
      // upper entry.
      if (128 + magnitude <= 255) table[128 + magnitude] = (int8_t)value;
      table[128 - magnitude] = (int8_t)-value;
    }
  }
}

const int8_t* norl_mixer_level_table(int level) {
  static std::once_flag built;
  // Callers on different threads may arrive together; the later ones wait until the tables are
  // complete.
  std::call_once(built, norl_build_level_tables);
  if (level < 1 || level >= MIX_LEVELS) return nullptr;
  return norl_level_tables[level - 1];
}

// A 16-bit side weight times a 15-bit volume, whose top five bits are the level. Volume 0x7fff
// gives 15 and 15 at pan 0, and 31 and 0 at pan -0x8000. Both inputs must already be in range,
// which the setters see to.
void norl_mixer_levels(int volume, int pan, int* left, int* right) {
  uint32_t v = (uint32_t)volume;
  *left = (int)(((uint32_t)(0x7fff - pan) * v) >> 26);
  *right = (int)(((uint32_t)(pan + 0x8000) * v) >> 26);
}

// ---- level lists

static void norl_link(norl_mix_channel** lists, norl_mix_channel* e) {
  // The level picks the list, so it must not change while the entry is linked: norl_unlink finds
  // the head by the same level.
  norl_mix_channel** head = &lists[e->level];
  e->previous = nullptr;
  e->next = *head;
  if (*head) (*head)->previous = e;
  *head = e;
  e->linked = 1;
}

static void norl_unlink(norl_mix_channel** lists, norl_mix_channel* e) {
  // Lets norl_unlink_sound treat both sides alike, though the right entry of a mono sound is never
  // linked.
  if (!e->linked) return;
  if (e->previous)
    e->previous->next = e->next;
  else
    lists[e->level] = e->next;
  if (e->next) e->next->previous = e->previous;
  e->next = e->previous = nullptr;
  e->linked = 0;
}

static void norl_link_sound(norl_mixer_sound* s) {
  norl_link(s->mixer->left_lists, &s->left);
  if (s->flags & MIX_STEREO) norl_link(s->mixer->right_lists, &s->right);
}

static void norl_unlink_sound(norl_mixer_sound* s) {
  norl_unlink(s->mixer->left_lists, &s->left);
  norl_unlink(s->mixer->right_lists, &s->right);
}

// ---- sounds

// Sounds longer than this are refused: positions and steps stay in int.
static const int64_t NORL_MIXER_MAX_LENGTH = 1 << 28;

norl_mixer_sound* norl_mixer_create(norl_mixer* mixer, int length, const uint8_t* samples, int rate) {
  if (!mixer || length <= 0 || !samples || rate < 0 || mixer->rate <= 0) return nullptr;
  // 64-bit: a long sound times a high output rate overflows 32 bits.
  int64_t n = rate ? (int64_t)length * mixer->rate / rate : length;
  // A very short sound can shrink to nothing: one sample at 44100 Hz for a 22050 Hz mixer gives 0
  // and is refused.
  if (n <= 0 || n > NORL_MIXER_MAX_LENGTH) return nullptr;
  // Builds the tables now, so the first block mixed doesn't have to.
  norl_mixer_level_table(1);
  norl_sample_block* block = (norl_sample_block*)malloc(sizeof(norl_sample_block) + (size_t)n);
  norl_mixer_sound* s = (norl_mixer_sound*)malloc(sizeof(norl_mixer_sound));
  if (!block || !s) {
    free(block);
    free(s);
    return nullptr;
  }
  block->references = 1;
  block->length = (int32_t)n;
  block->samples = (uint8_t*)(block + 1);
  if (n == length) {
    memcpy(block->samples, samples, (size_t)n);
  } else {
    // Nearest-lower pick: output k takes input floor(k x length / n).
    int64_t step = length / n, remainder = length % n, index = 0, accumulator = 0;
    // The accumulator carries the remainder from one output to the next. Three samples stretched
    // to six give step 0 and remainder 3, so the index runs 0, 0, 1, 1, 2, 2.
    for (int64_t k = 0; k < n; k++) {
      block->samples[k] = samples[index];
      index += step;
      accumulator += remainder;
      if (accumulator >= n) {
        accumulator -= n;
        index++;
      }
    }
  }
  memset(s, 0, sizeof *s);
  s->left.owner = s->right.owner = s;
  s->mixer = mixer;
  s->output_rate = mixer->rate;
  s->block = block;
  if (mixer->stereo) s->flags |= MIX_STEREO;
  // The samples were converted above, or with rate 0 are taken as they are, so one sample per
  // output frame is the starting speed.
  norl_mixer_set_rate(s, mixer->rate);
  // Stored directly, because norl_mixer_set_pan hands it on to norl_mixer_set_volume, which works
  // out both levels. The stereo flag must be set before that, or the pan would be forced to the
  // left.
  s->volume = 0x7fff;
  norl_mixer_set_pan(s, 0);
  norl_mixer_set_loop(s, 0);
  return s;
}

norl_mixer_sound* norl_mixer_clone(norl_mixer_sound* sound) {
  if (!sound) return nullptr;
  norl_mixer_sound* s = (norl_mixer_sound*)malloc(sizeof(norl_mixer_sound));
  if (!s) return nullptr;
  *s = *sound;
  // The clone is in no list, whatever the original is doing. Its copied links are cleared below,
  // as they lead to the original's neighbours.
  s->flags &= (uint8_t) ~(MIX_LINKED | MIX_RESTART | MIX_ENDED);
  for (norl_mix_channel* e : {&s->left, &s->right}) {
    e->owner = s;
    e->next = e->previous = nullptr;
    e->linked = 0;
    // Nothing of the clone has been heard yet, so there is no old level to fade out.
    e->last_level = 0;
  }
  s->block->references++;
  return s;
}

void norl_mixer_free(norl_mixer_sound* sound) {
  if (!sound) return;
  // Leaves the lists at once, without the fade that norl_mixer_stop allows.
  norl_unlink_sound(sound);
  if (--sound->block->references == 0) free(sound->block);
  free(sound);
}

int norl_mixer_play(norl_mixer_sound* s) {
  // Drops a stop still waiting for the next block, so a stop followed by a play does play. A sound
  // already linked only gets the restart mark, as linking it twice would corrupt the lists.
  s->flags &= (uint8_t)~MIX_ENDED;
  s->flags |= MIX_RESTART;
  if (!(s->flags & MIX_LINKED)) {
    s->flags |= MIX_LINKED;
    norl_link_sound(s);
  }
  return 1;
}

// Only a mark: the sound stays linked until norl_mix_block has mixed its fade and taken it out.
int norl_mixer_stop(norl_mixer_sound* s) {
  s->flags |= MIX_ENDED;
  return 1;
}

int norl_mixer_set_rate(norl_mixer_sound* s, int rate) {
  // A rate of 0 would divide in the mixing; the sound keeps its rate.
  if (rate <= 0) return 0;
  s->rate = rate;
  return 1;
}

int norl_mixer_set_volume(norl_mixer_sound* s, int volume) {
  if (volume < 0) volume = 0;
  if (volume > 0x7fff) volume = 0x7fff;
  s->volume = volume;
  int linked = (s->flags & MIX_LINKED) != 0;
  // The entries move to the lists of their new levels. last_level is left alone, so the next block
  // can still fade out the old one.
  if (linked) norl_unlink_sound(s);
  int left, right;
  norl_mixer_levels(s->volume, s->pan, &left, &right);
  s->left.level = (uint8_t)left;
  s->right.level = (uint8_t)right;
  if (linked) norl_link_sound(s);
  return 1;
}

int norl_mixer_set_pan(norl_mixer_sound* s, int pan) {
  // Mono output: everything on the left, the one channel.
  if (!(s->flags & MIX_STEREO) || pan < -0x8000) pan = -0x8000;
  if (pan > 0x7fff) pan = 0x7fff;
  s->pan = pan;
  // Applying the stored volume again works out both levels for the new pan.
  return norl_mixer_set_volume(s, s->volume);
}

int norl_mixer_set_loop(norl_mixer_sound* s, int flag) {
  if (flag)
    s->flags |= MIX_LOOP;
  else
    s->flags &= (uint8_t)~MIX_LOOP;
  return 1;
}

int norl_mixer_position(norl_mixer_sound* s) {
  // While a restart is pending, the stored position still belongs to the previous run, so 0 is
  // reported. The left entry speaks for both sides.
  if ((s->flags & MIX_LINKED) && !(s->flags & MIX_RESTART)) return s->left.position;
  return 0;
}

void norl_block_write(norl_sample_block* block, int* n, const uint8_t** bytes, int* q) {
  int L = block->length;
  // For a ring of 1000, 1200 bytes at position 100 lose their first 200 and start at 300; 700 then
  // fill the ring to its end and 300 go to the start.
  if (*n > L) {
    *bytes += *n - L;
    *q += *n - L;
    *n = L;
  }
  // Floored: a start computed as "w - count" may lie below 0.
  *q = norl_ring_mod(*q, L);
  int first = *n < L - *q ? *n : L - *q;
  memcpy(block->samples + *q, *bytes, (size_t)first);
  if (*n > first) memcpy(block->samples, *bytes + first, (size_t)(*n - first));
}

int norl_mixer_write(norl_mixer_sound* s, int n, const uint8_t* bytes, int q) {
  if (n <= 0 || !bytes) return 1;
  // Clones share the block, so they play the new bytes too.
  norl_block_write(s->block, &n, &bytes, &q);
  return 1;
}

// ---- mixing one block

// Frames that still land inside the data from the position on.
static int64_t norl_frames_left(const norl_mixer_sound* s, int32_t position) {
  int64_t remaining = (int64_t)s->block->length - position;
  // Counts one sample short, which leaves room for a fraction that carries over, so that many
  // frames never read past the end.
  return (remaining - 1) * s->output_rate / s->rate;
}

// Mixes one side of a sound: first the old level until the waveform crosses, then the new level or
// a silent advance for the frames from n on. The restart and ended flags belong to the sound, so
// both sides see them.
static void norl_mix_channel_block(norl_mix_channel* e, int32_t* acc, int frames, int audible) {
  norl_mixer_sound* s = e->owner;
  const uint8_t* data = s->block->samples;
  const int32_t L = s->block->length;
  const int out_rate = s->output_rate;
  const int rate = s->rate;
  const int32_t int_step = rate / out_rate;
  // The fractional part of the step in 31 bits. Rate 66150 at 44100 gives int_step 1 and 22050 x
  // 48695 = 1073724750, about half of 0x80000000. Dividing first keeps the product within 32 bits.
  const uint32_t frac_step31 = (uint32_t)(rate % out_rate) * (uint32_t)(0x80000000u / (uint32_t)out_rate);
  int a = audible && !(s->flags & MIX_ENDED) ? e->level : 0;
  int b = e->last_level;
  int32_t pos = e->position;
  int n = 0;

  // Fade-out at the old level until the waveform crosses the midpoint.
  if (b != 0 && (a != b || (s->flags & MIX_RESTART))) {
    const int8_t* table = norl_mixer_level_table(b);
    // The top bit tells the side of the midpoint: set for 128 and above, clear below.
    int start_side = data[pos] & 0x80;
    uint32_t f31 = e->fraction >> 1;
    int64_t available = norl_frames_left(s, pos);
    while (n < frames) {
      if (n >= available) {
        pos = 0;
        f31 = 0;
        if (!(s->flags & MIX_LOOP)) s->flags |= MIX_ENDED;
        break;
      }
      uint8_t sample = data[pos];
      if ((sample & 0x80) != start_side) break;
      acc[n] += table[sample];
      n++;
      pos += int_step;
      f31 += frac_step31;
      // With 31 bits in use, the top bit is free to show the carry into the next sample.
      if (f31 & 0x80000000u) {
        f31 &= 0x7fffffffu;
        pos++;
      }
    }
    e->fraction = f31 << 1;
  }
  // Set even when no crossing came, so a level change waits until the end of this block at most.
  e->last_level = (uint8_t)a;
  if (s->flags & MIX_RESTART) {
    pos = 0;
    e->fraction = 0;
  }
  if ((s->flags & MIX_ENDED) || n >= frames) {
    e->position = pos;
    return;
  }

  if (a != 0) {
    const int8_t* table = norl_mixer_level_table(a);
    uint32_t fraction = e->fraction;
    const uint32_t frac_step = frac_step31 * 2;
    while (n < frames) {
      int64_t available = norl_frames_left(s, pos);
      // A sound of one sample still plays its sample.
      if (available == 0 && pos == 0) available = 1;
      int64_t run = frames - n < available ? frames - n : available;
      if (rate == out_rate) {
        for (int64_t k = 0; k < run; k++) acc[n + k] += table[data[pos + k]];
        pos += (int32_t)run;
      } else {
        for (int64_t k = 0; k < run; k++) {
          acc[n + k] += table[data[pos]];
          pos += int_step;
          uint32_t before = fraction;
          // Here the fraction uses all 32 bits, so a carry shows as a sum smaller than before.
          fraction += frac_step;
          if (fraction < before) pos++;
        }
      }
      n += (int)run;
      // The data is used up. A loop goes on from the start within the same block, while a sound
      // that doesn't loop is marked for removal.
      if (run == available) {
        pos = 0;
        if (!(s->flags & MIX_LOOP)) {
          s->flags |= MIX_ENDED;
          fraction = 0;
          break;
        }
      }
    }
    if (pos >= L) pos = 0;
    e->position = pos;
    e->fraction = fraction;
    return;
  }

  // Silent or over budget: only the timing moves on.
  int64_t offset = pos + (int64_t)(frames - n) * rate / out_rate;
  if (offset < L) {
    pos = (int32_t)offset;
  } else if (s->flags & MIX_LOOP) {
    pos = (int32_t)(offset % L);
  } else {
    s->flags |= MIX_ENDED;
    pos = 0;
  }
  e->position = pos;
  e->fraction = 0;
}

void norl_mix_block(norl_mixer* m) {
  const int frames = m->frames;
  memset(m->left, 0, sizeof(int32_t) * (size_t)frames);
  if (m->stereo) memset(m->right, 0, sizeof(int32_t) * (size_t)frames);
  int budget = m->budget;
  // Loudest level first, so when the budget runs out it is the quieter entries that fall silent.
  // Entries of level 0 cost nothing.
  for (int level = MIX_LEVELS - 1; level >= 0; level--) {
    norl_mix_channel* l = m->left_lists[level];
    norl_mix_channel* r = m->right_lists[level];
    while (l || r) {
      if (l) {
        int audible = budget > 0 && level >= 1;
        if (audible) budget--;
        norl_mix_channel_block(l, m->left, frames, audible);
        l = l->next;
      }
      if (r) {
        int audible = budget > 0 && level >= 1;
        if (audible) budget--;
        norl_mix_channel_block(r, m->right, frames, audible);
        r = r->next;
      }
    }
  }
  // Flags and lists change only after both sides are mixed: the right entry needs the restart mark
  // too, and unlinking would break the walk above. The left lists are enough, as every linked
  // sound has an entry there.
  for (int level = MIX_LEVELS - 1; level >= 0; level--) {
    for (norl_mix_channel* e = m->left_lists[level]; e;) {
      // Read before the unlink, which clears it.
      norl_mix_channel* next = e->next;
      norl_mixer_sound* s = e->owner;
      s->flags &= (uint8_t)~MIX_RESTART;
      // The sides may have faded to different points; copying the left one puts them back in step.
      s->right.position = s->left.position;
      s->right.fraction = s->left.fraction;
      if (s->flags & MIX_ENDED) {
        s->flags &= (uint8_t) ~(MIX_ENDED | MIX_LINKED);
        norl_unlink_sound(s);
      }
      e = next;
    }
  }
  const int channels = m->stereo ? 2 : 1;
  for (int i = 0; i < frames; i++) {
    for (int c = 0; c < channels; c++) {
      int v = c ? m->right[i] : m->left[i];
      if (m->sixteen_bit) {
        // Limited to the 8-bit range before scaling, so the 16-bit output spans -32512 to 32512.
        v = v < -127 ? -127 : (v > 127 ? 127 : v);
        ((int16_t*)m->output)[i * channels + c] = (int16_t)(v * 256);
      } else {
        // Silence is 128 in unsigned output, so a sum of 0 is stored as 128 and the limits map to
        // 0 and 255.
        v = v < -128 ? -128 : (v > 127 ? 127 : v);
        m->output[i * channels + c] = (uint8_t)(v + 128);
      }
    }
  }
}
