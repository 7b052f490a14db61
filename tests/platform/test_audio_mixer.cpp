// The software mixer on a mixer record of the test's own: level tables,
// levels from volume and pan, the budget, fade-outs at zero crossings, ends,
// resampling and stepping, ring writes and mono output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/audio_internal.h"

namespace {

// The mixer holds plain pointers into these vectors, so they must not be resized after
// construction, and a copy of this struct would still mix into the original's buffers. Each test
// frees its sounds before the mixer goes out of scope.
struct test_mixer {
  norl_mixer m;
  std::vector<int32_t> left, right;
  std::vector<uint8_t> out;
  test_mixer(int rate, int frames, int stereo = 1, int budget = 16) {
    // Fields not set below stay zero, sixteen_bit among them, so the output is 8-bit unless a test
    // changes it.
    memset(&m, 0, sizeof m);
    left.resize(frames);
    right.resize(frames);
    // Four bytes a frame hold the largest format, 16-bit stereo.
    out.resize(frames * 4);
    m.left = left.data();
    m.right = right.data();
    m.output = out.data();
    m.rate = rate;
    m.frames = frames;
    m.stereo = stereo;
    m.budget = budget;
  }
  // Left (or only) output byte of frame i, and the right one.
  int l(int i) const { return m.stereo ? out[2 * i] : out[i]; }
  // Meaningful only for 8-bit stereo, since mono has one byte a frame.
  int r(int i) const { return out[2 * i + 1]; }
};

// The vector is gone once this returns, so the tests rely on the mixer keeping samples of its own.
// With rate 0 the sound moves one sample per output frame.
norl_mixer_sound* constant(test_mixer& t, int length, uint8_t value, int rate = 0) {
  std::vector<uint8_t> samples(length, value);
  return norl_mixer_create(&t.m, length, samples.data(), rate);
}

// A table maps a sample byte to its signed share of the output. The distance from 128, less one,
// is scaled by level/32 and rounded toward zero. At level 31, byte 255 gives 126 * 31 / 32 = 122,
// and byte 0 gives -(127 * 31 / 32) = -123.
TEST(Mixer, LevelTables) {
  const struct {
    int level, sample, value;
  } cases[] = {{1, 128, 0}, {31, 128, 0}, {31, 255, 122}, {31, 0, -123}, {15, 255, 59},
               {16, 192, 31}, {16, 64, -31}, {1, 255, 3}, {31, 129, 0}, {31, 130, 0}, {31, 131, 1}};
  for (auto& c : cases) {
    int d = c.sample - 128, m = d < 0 ? -d : d;
    // The magnitude is scaled before the sign is put back, so both halves of the wave round the
    // same way.
    int formula = d == 0 ? 0 : (d > 0 ? 1 : -1) * ((m - 1) * c.level / 32);
    EXPECT_EQ(norl_mixer_level_table(c.level)[c.sample], c.value) << c.level << " " << c.sample;
    EXPECT_EQ(formula, c.value) << "the case itself";
  }
  // Every entry against the formula.
  for (int level = 1; level < 32; level++)
    for (int s = 0; s < 256; s++) {
      int d = s - 128, m = d < 0 ? -d : d;
      int want = d == 0 ? 0 : (d > 0 ? 1 : -1) * ((m - 1) * level / 32);
      ASSERT_EQ(norl_mixer_level_table(level)[s], want) << level << " " << s;
    }
  // Level 0 has no table, so a silent side must be left out and not looked up.
  EXPECT_EQ(norl_mixer_level_table(0), nullptr);
}

// The rows fit a left share of 0x7fff - pan and a right share of pan + 0x8000, each times the
// volume and shifted down by 26 bits. This is why a centred 0x4000 is uneven: 16384 * 32767 gives
// 7, while 16384 * 32768 gives 8.
TEST(Mixer, LevelsFromVolumeAndPan) {
  const struct {
    int volume, pan, left, right;
  } cases[] = {{0x7fff, 0, 15, 15}, {0x7fff, -0x8000, 31, 0}, {0x7fff, 0x7fff, 0, 31},
               {0, 0, 0, 0},        {0x4000, 0, 7, 8},         {0x7fff, 0x4000, 7, 23}};
  for (auto& c : cases) {
    int l, r;
    norl_mixer_levels(c.volume, c.pan, &l, &r);
    EXPECT_EQ(l, c.left) << c.volume << " " << c.pan;
    EXPECT_EQ(r, c.right) << c.volume << " " << c.pan;
  }
}

// A centred full sound has level 15 on each side, where byte 255 becomes 59. Two of them give 128
// + 59 + 59 = 246, still below the clamp.
TEST(Mixer, TwoFullSoundsSumPerSide) {
  test_mixer t(22050, 64);
  norl_mixer_sound* a = constant(t, 1000, 255);
  norl_mixer_sound* b = constant(t, 1000, 255);
  norl_mixer_play(a);
  norl_mixer_play(b);
  norl_mix_block(&t.m);
  for (int i = 0; i < 64; i++) {
    ASSERT_EQ(t.l(i), 246) << i;
    ASSERT_EQ(t.r(i), 246) << i;
  }
  norl_mixer_free(a);
  norl_mixer_free(b);
}

// The budget counts sides, not sounds. The only place goes to the loud sound's right side at level
// 31, so the left stays silent although the quiet sound has level 7 there. A dropped sound still
// moves on, or it would come back late once there was room for it.
TEST(Mixer, BudgetHearsTheLoudestEntryOnlyAndKeepsTheOthersTiming) {
  test_mixer t(22050, 100, 1, 1);
  norl_mixer_sound* loud = constant(t, 1000, 255);
  norl_mixer_sound* quiet = constant(t, 1000, 255);
  norl_mixer_set_volume(quiet, 0x4000);
  norl_mixer_set_pan(loud, 0x7fff);  // right 31, left 0
  norl_mixer_play(loud);
  norl_mixer_play(quiet);
  norl_mix_block(&t.m);
  for (int i = 0; i < 100; i++) {
    ASSERT_EQ(t.r(i), 128 + 122) << i;
    ASSERT_EQ(t.l(i), 128) << i;
  }
  EXPECT_EQ(norl_mixer_position(quiet), 100);
  EXPECT_EQ(norl_mixer_position(loud), 100);
  norl_mixer_free(loud);
  norl_mixer_free(quiet);
}

TEST(Mixer, VolumeZeroWaitsForTheZeroCrossing) {
  test_mixer t(22050, 64, 0);
  // A square wave: 10 samples above the midpoint, 10 below.
  std::vector<uint8_t> wave(200);
  // The first half-wave is above the midpoint, so a crossing falls on every tenth sample.
  for (int i = 0; i < 200; i++) wave[i] = (i / 10) % 2 ? 28 : 228;
  norl_mixer_sound* s = norl_mixer_create(&t.m, 200, wave.data(), 0);
  norl_mixer_set_loop(s, 1);
  norl_mixer_play(s);
  norl_mix_block(&t.m);  // 64 frames: position 64, in the half above from 60
  // Silence here would jump from 223 straight to 128 in the middle of a half-wave. The old level
  // is kept until the wave changes sides at sample 70, six frames into the next block.
  norl_mixer_set_volume(s, 0);
  norl_mix_block(&t.m);
  // Mono at full volume is level 31; the old level sounds on until 70.
  for (int i = 0; i < 6; i++) EXPECT_EQ(t.l(i), 128 + norl_mixer_level_table(31)[228]) << i;
  for (int i = 6; i < 64; i++) EXPECT_EQ(t.l(i), 128) << i;
  EXPECT_EQ(norl_mixer_position(s), 128);  // the timing goes on
  norl_mixer_free(s);
}

TEST(Mixer, SoundEndsAndIsUnlinked) {
  test_mixer t(22050, 64);
  norl_mixer_sound* s = constant(t, 100, 200);
  norl_mixer_play(s);
  norl_mix_block(&t.m);
  EXPECT_TRUE(s->flags & MIX_LINKED);
  EXPECT_EQ(norl_mixer_position(s), 64);
  norl_mix_block(&t.m);
  // The 100 samples run out 36 frames into the second block. The mixer then unlinks the sound by
  // itself and sets its position back to 0, with no call to stop it.
  EXPECT_FALSE(s->flags & MIX_LINKED);
  EXPECT_EQ(norl_mixer_position(s), 0);
  // It sounded up to its last frames, then silence.
  EXPECT_NE(t.l(30), 128);
  EXPECT_EQ(t.l(63), 128);
  // Played again, it is heard from the beginning.
  norl_mixer_play(s);
  EXPECT_EQ(norl_mixer_position(s), 0);
  norl_mix_block(&t.m);
  EXPECT_TRUE(s->flags & MIX_LINKED);
  // Byte 200 at level 15 is 71 * 15 / 32 = 33, so the first frame is 161.
  EXPECT_EQ(t.l(0), 128 + norl_mixer_level_table(15)[200]);
  norl_mixer_free(s);
}

TEST(Mixer, ResamplingAtCreationAndSteppingByRate) {
  test_mixer t(22050, 50);
  std::vector<uint8_t> ramp(400);
  for (int i = 0; i < 400; i++) ramp[i] = (uint8_t)(i & 0xff);
  // A sound made at 44100 Hz for a 22050 Hz mixer is converted once, at creation, to 400 * 22050 /
  // 44100 = 200 samples. Every second sample is taken as it is, without averaging, and playback
  // then moves one sample a frame.
  norl_mixer_sound* halved = norl_mixer_create(&t.m, 400, ramp.data(), 44100);
  ASSERT_NE(halved, nullptr);
  EXPECT_EQ(halved->block->length, 200);
  for (int k = 0; k < 200; k++) ASSERT_EQ(halved->block->samples[k], ramp[2 * k]) << k;
  norl_mixer_play(halved);
  norl_mix_block(&t.m);
  EXPECT_EQ(norl_mixer_position(halved), 50);  // step 1

  norl_mixer_sound* fast = norl_mixer_create(&t.m, 400, ramp.data(), 0);
  // Here the samples stay as they were and the step changes instead: 44100 / 22050 is two samples
  // a frame, so 50 frames reach position 100.
  norl_mixer_set_rate(fast, 44100);
  norl_mixer_play(fast);
  norl_mix_block(&t.m);
  EXPECT_EQ(norl_mixer_position(fast), 100);  // step 2
  EXPECT_EQ(norl_mixer_set_rate(fast, 0), 0);  // never a rate that divides by 0
  // A refused rate leaves the earlier one in force.
  EXPECT_EQ(fast->rate, 44100);

  // A sound that would hold no sample is refused; lengths times rates
  // beyond 32 bits do not wrap.
  EXPECT_EQ(norl_mixer_create(&t.m, 1, ramp.data(), 44100), nullptr);
  test_mixer big(192000, 16);
  std::vector<uint8_t> many(100000, 128);
  norl_mixer_sound* up = norl_mixer_create(&big.m, 100000, many.data(), 8000);
  ASSERT_NE(up, nullptr);
  // 100000 * 192000 is 19.2 billion before the division by 8000, far more than 32 bits hold.
  EXPECT_EQ(up->block->length, 2400000);
  norl_mixer_free(up);
  norl_mixer_free(halved);
  norl_mixer_free(fast);
}

TEST(Mixer, RingWrites) {
  test_mixer t(22050, 16);
  norl_mixer_sound* s = constant(t, 8, 128);
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const struct {
    int n, position;
    uint8_t want[8];
  } cases[] = {
      {3, 6, {3, 128, 128, 128, 128, 128, 1, 2}},   // crosses the end
      {12, 0, {9, 10, 11, 12, 5, 6, 7, 8}},         // longer than the ring: the last 8
      {2, -3, {128, 128, 128, 128, 128, 1, 2, 128}},  // below 0: floored
      {2, 17, {128, 1, 2, 128, 128, 128, 128, 128}},
  };
  // A byte lands at its position modulo the length of 8, so -3 becomes 5 and 17 becomes 1. In the
  // 12-byte write, bytes 9 to 12 come round again and replace 1 to 4.
  for (auto& c : cases) {
    // Each case starts from silence, so bytes left by the one before cannot hide a missed write.
    memset(s->block->samples, 128, 8);
    norl_mixer_write(s, c.n, bytes, c.position);
    EXPECT_EQ(0, memcmp(s->block->samples, c.want, 8)) << c.n << " at " << c.position;
  }
  norl_mixer_free(s);
}

// Mono has only the left side. The pan is therefore held at full left, which gives level 31 where
// a centred stereo sound would have 15 on each side.
TEST(Mixer, MonoIgnoresPan) {
  test_mixer t(22050, 16, 0);
  norl_mixer_sound* s = constant(t, 100, 255);
  norl_mixer_set_pan(s, 0x7fff);
  EXPECT_EQ(s->pan, -0x8000);
  EXPECT_EQ(s->left.level, 31);
  norl_mixer_play(s);
  norl_mix_block(&t.m);
  EXPECT_EQ(t.l(0), 128 + 122);
  norl_mixer_free(s);
}

// A clone shares the sample block and counts as a reference to it, but does not take over the
// playing state. Freeing the original while it plays must take it out of the mix and leave the
// samples for the clone.
TEST(Mixer, ClonesShareSamplesAndFreeThemLast) {
  test_mixer t(22050, 16);
  norl_mixer_sound* s = constant(t, 100, 255);
  norl_mixer_play(s);
  norl_mixer_sound* c = norl_mixer_clone(s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->block, s->block);
  EXPECT_EQ(s->block->references, 2);
  EXPECT_FALSE(c->flags & MIX_LINKED);
  norl_mixer_free(s);
  EXPECT_EQ(c->block->references, 1);
  norl_mixer_play(c);
  norl_mix_block(&t.m);
  // A single 59 shows that the clone still has its samples and that the freed original is no
  // longer heard.
  EXPECT_EQ(t.l(0), 128 + 59);
  norl_mixer_free(c);
}

TEST(Mixer, SixteenBitOutput) {
  test_mixer t(22050, 8);
  // Set before any mixing. From here on the output has to be read as 16-bit values, not through l
  // and r.
  t.m.sixteen_bit = 1;
  norl_mixer_sound* a = constant(t, 100, 255);
  norl_mixer_sound* b = constant(t, 100, 255);
  norl_mixer_sound* c = constant(t, 100, 255);
  for (auto* s : {a, b, c}) norl_mixer_play(s);
  norl_mix_block(&t.m);
  const int16_t* out = (const int16_t*)t.out.data();
  // 16-bit silence is 0, so no 128 is added. The sum of 177 is clamped to 127 before it is scaled
  // by 256.
  EXPECT_EQ(out[0], 127 * 256);  // 3 x 59 clamped to 127
  for (auto* s : {a, b, c}) norl_mixer_free(s);
}

}  // namespace
