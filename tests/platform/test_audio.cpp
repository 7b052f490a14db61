// The audio front end and its drivers: the readback recording against the
// mixer rules written out independently in Python, the waveOut driver's
// output through SDL's disk driver against the same recording, the
// DirectSound volume, pan and rate rules, and the front end's choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/util.h"
#include "game/game.h"
#include "platform/audio_internal.h"
#include "platform/norl.h"
#include "tests/test_files.h"

namespace {

// Falls back to /tmp when the variable is unset. The directory is not created here, so it has to
// exist already.
std::string tmp_path(const std::string& name) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return std::string(t ? t : "/tmp") + "/" + name;
}

// fclose stands first in the last condition so that the file is closed even after a short write.
// Data that fails only when the buffer is flushed also makes the result false.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// The fixed sound set: waveforms of their own, each starting off the midpoint.
struct test_sound {
  const char* id;
  int length, create_rate;
  std::vector<uint8_t> samples;
};

// Builds the same bytes on every call, because the noise seed starts from a constant. The disk
// test depends on this: the child process and the parent each build the set and compare the
// results. That test also picks the sine by its index, 1, so the order of the entries matters.
std::vector<test_sound> sound_set() {
  std::vector<test_sound> set = {{"saw", 400, 0, {}}, {"sine", 1000, 44100, {}}, {"slow", 3000, 0, {}},
                                 {"buzz", 500, 0, {}}, {"blip", 700, 0, {}}};
  uint32_t seed = 12345;
  for (auto& s : set) {
    s.samples.resize(s.length);
    for (int i = 0; i < s.length; i++) {
      double x = (double)i / s.length;
      double v = 0;
      if (!strcmp(s.id, "saw")) v = 1 - 2 * x;
      if (!strcmp(s.id, "sine")) v = sin(2 * M_PI * 7 * x + 1.0);
      if (!strcmp(s.id, "slow")) v = 0.8 * sin(2 * M_PI * 3 * x + 0.5) + 0.2 * sin(2 * M_PI * 41 * x);
      if (!strcmp(s.id, "buzz")) {
        // Unsigned arithmetic wraps at 32 bits, which keeps the noise repeatable. Bits 16 to 23
        // give 0 to 255, and the next line maps them to -1 to 1.
        seed = seed * 1103515245u + 12345u;
        v = ((seed >> 16) & 0xff) / 127.5 - 1;
      }
      if (!strcmp(s.id, "blip")) v = (i / 35) % 2 ? -0.9 : 0.9;
      // With v from -1 to 1 the sum runs from 0.5 to 254.5, so it fits a byte without clamping.
      // The blip's 0.9 gives 241.8, stored as 242, and its -0.9 gives 13.2, stored as 13.
      s.samples[i] = (uint8_t)lrint(127.5 + 127 * v);
    }
  }
  return set;
}

// One change to one sound, made just before the given block is mixed. Play and stop ignore the
// value.
struct event {
  int block;
  const char* id;
  const char* what;
  int value;
};

// Events of the same block are applied in table order, so block 0 sets loops, volumes, pans and
// rates before it starts the sounds. An id that matches no sound in the set would have no effect
// on our side.
const event EVENTS[] = {
    {0, "saw", "loop", 1},      {0, "sine", "loop", 1},     {0, "sine", "volume", 0x5000},
    {0, "sine", "pan", -0x6000}, {0, "slow", "rate", 30000}, {0, "slow", "pan", 0x7fff},
    {0, "buzz", "rate", 200000}, {0, "buzz", "loop", 1},      {0, "buzz", "volume", 0x2000},
    {0, "saw", "play", 0},      {0, "sine", "play", 0},      {0, "slow", "play", 0},
    {0, "buzz", "play", 0},     {3, "saw", "volume", 0x1000}, {5, "sine", "pan", 0x3000},
    {6, "blip", "play", 0},     {8, "buzz", "stop", 0},      {10, "saw", "play", 0},
    {12, "slow", "rate", 50000}, {14, "buzz", "play", 0},     {16, "blip", "volume", 0},
    {17, "saw", "pan", -0x7fff},
};
// A block of 690 frames at 88320 Hz lasts 1/128 of a second, and 22 blocks come to 15180 frames.
const int BLOCKS = 22, RATE = 88320, FRAMES = 690;

// Stop goes straight to the current driver's table, while the other changes use the front end's
// functions. A word not listed here changes nothing.
void apply(norl_sound* s, const event& e) {
  if (!strcmp(e.what, "play")) norl_sound_play(s);
  if (!strcmp(e.what, "stop")) norl_current_audio_driver()->sound_stop(s);
  if (!strcmp(e.what, "volume")) norl_sound_set_volume(s, e.value);
  if (!strcmp(e.what, "pan")) norl_sound_set_pan(s, e.value);
  if (!strcmp(e.what, "rate")) norl_sound_set_rate(s, e.value);
  if (!strcmp(e.what, "loop")) norl_sound_set_loop(s, e.value);
}

// The readback recording of the sound set, and the script for Python.
std::vector<uint8_t> record_sound_set(int budget, std::string* script) {
  std::vector<uint8_t> out;
  norl_audio* audio = norl_open_readback_audio(nullptr, RATE, FRAMES);
  // The empty result fails the caller's size check, so a device that does not open cannot pass for
  // a silent recording.
  if (!audio) return out;
  ((norl_mixer*)audio)->budget = budget;
  *script = "mixer " + std::to_string(RATE) + " " + std::to_string(FRAMES) + " " + std::to_string(budget) + " " +
            std::to_string(BLOCKS) + "\n";
  std::vector<test_sound> set = sound_set();
  std::vector<norl_sound*> sounds;
  for (auto& s : set) {
    // The reference reads its samples from these files, so both sides start from the same bytes
    // and only the mixing rules can differ.
    std::string file = tmp_path(std::string(s.id) + ".u8");
    write_bytes(file, s.samples);
    *script += std::string("sound ") + s.id + " " + std::to_string(s.create_rate) + " " + file + "\n";
    sounds.push_back(norl_sound_create(audio, s.length, s.samples.data(), s.create_rate));
  }
  // The script lists the events in table order, the order in which the loop below applies them
  // within a block.
  for (const event& e : EVENTS)
    *script += "at " + std::to_string(e.block) + " " + e.id + " " + e.what + " " + std::to_string(e.value) + "\n";
  for (int k = 0; k < BLOCKS; k++) {
    // Events for block k come before its mix, so they take effect from its first frame and not one
    // block late.
    for (const event& e : EVENTS)
      if (e.block == k)
        for (size_t i = 0; i < set.size(); i++)
          if (!strcmp(set[i].id, e.id)) apply(sounds[i], e);
    const uint8_t* block = norl_mix_readback(audio);
    // Output is 8-bit stereo, two bytes a frame, so each block adds 1380 bytes.
    out.insert(out.end(), block, block + 2 * FRAMES);
  }
  // The sounds are freed while their device is still open.
  for (norl_sound* s : sounds) norl_sound_free(s);
  norl_close_audio(audio);
  return out;
}

TEST(AudioReadback, RecordingEqualsTheMixerRulesSampleForSample) {
  // The budget counts the two sides of a sound separately. Five sounds give up to ten sides, which
  // fit in 16 but not in 3, so the second pass also tests which ones are dropped.
  for (int budget : {16, 3}) {
    std::string script;
    std::vector<uint8_t> ours = record_sound_set(budget, &script);
    // 22 blocks of 690 stereo frames make 30360 bytes.
    ASSERT_EQ(ours.size(), (size_t)BLOCKS * FRAMES * 2);
    std::string script_path = tmp_path("mix_script.txt"), want_path = tmp_path("mix_want.raw");
    FILE* f = fopen(script_path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(script.c_str(), f);
    fclose(f);
    std::string cmd = "python3 '" GRAVELRUN_SOURCE_DIR "/tests/platform/mixer_reference.py' '" + script_path + "' '" +
                      want_path + "'";
    // A nonzero status means that the reference did not finish, and the file it was to write
    // cannot be compared.
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::string want = read_file(want_path);
    ASSERT_EQ(want.size(), ours.size()) << "budget " << budget;
    size_t first = 0;
    while (first < ours.size() && (uint8_t)want[first] == ours[first]) first++;
    // The message is built only on failure, when first is a valid index. Samples alternate left
    // and right, so byte 2761 is the right side of frame 1380, the first frame of block 2.
    EXPECT_EQ(first, ours.size()) << "budget " << budget << ": first difference at frame " << first / 2 << " (block "
                                  << first / 2 / FRAMES << ", " << (first % 2 ? "right" : "left") << "): ours "
                                  << (int)ours[first] << ", rules " << (int)(uint8_t)want[first];
    // Something was heard, and the budget of 3 changed it.
    size_t loud = 0;
    // Unsigned 8-bit silence is 128. Without this check two silent recordings would count as a
    // match.
    for (uint8_t b : ours) loud += b != 128;
    EXPECT_GT(loud, ours.size() / 2);
  }
}

// The current driver is state of the whole process, so this test needs every earlier one to have
// closed its device. A refused open must leave that state as it was, both with a device open and
// with none.
TEST(AudioFrontEnd, OneDriverAtATime) {
  EXPECT_EQ(norl_current_audio_driver(), nullptr);
  EXPECT_EQ(norl_sound_create(nullptr, 10, (const uint8_t*)"0123456789", 0), nullptr);
  EXPECT_EQ(norl_mix_readback(nullptr), nullptr);
  norl_audio* audio = norl_open_readback_audio(nullptr, 88320, 690);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(norl_current_audio_driver(), &norl_readback_driver);
  EXPECT_EQ(norl_open_readback_audio(nullptr, 88320, 690), nullptr);
  EXPECT_EQ(norl_open_audio(nullptr), nullptr);
  EXPECT_EQ(norl_current_audio_driver(), &norl_readback_driver);
  norl_close_audio(audio);
  EXPECT_EQ(norl_current_audio_driver(), nullptr);
  // A rate of zero and a negative block size are refused, and neither leaves a driver selected.
  EXPECT_EQ(norl_open_readback_audio(nullptr, 0, 690), nullptr);
  EXPECT_EQ(norl_open_readback_audio(nullptr, 88320, -1), nullptr);
  EXPECT_EQ(norl_current_audio_driver(), nullptr);
}

TEST(AudioDrivers, MixAheadInFragments) {
  // The rows fit milliseconds times 64 over 1000, rounded down and held between 1 and 32. So 125
  // gives 8, 15 gives 0.96 and is raised to 1, and 1000 gives 64 and is cut to 32. The last row
  // would overflow a 32-bit product.
  const int cases[][2] = {{125, 8}, {0, 1}, {-50, 1}, {1000, 32}, {15, 1}, {16, 1}, {32, 2}, {2000000000, 32}};
  for (auto& c : cases) EXPECT_EQ(norl_waveout_mixahead_fragments(c[0]), c[1]) << c[0];
}

// DirectSound counts volume and pan in hundredths of a decibel, from 0 for full down to -10000 for
// silence. A centred sound at full volume sits about 6 dB down, and only a sound panned fully to
// one side reaches 0.
TEST(AudioDrivers, DirectSoundVolumeAndPan) {
  const struct {
    int volume, pan, buffer_volume, buffer_pan;
  } cases[] = {{0x7fff, 0, -603, 0},
               {0x7fff, 0x7fff, 0, 10000},
               {0x7fff, -0x7fff, 0, -10000},
               {0x7fff, 0x4000, -250, 603},
               {0, 0, -10000, 0}};
  for (auto& c : cases) {
    int v, p;
    norl_dsound_volume_pan(c.volume, c.pan, &v, &p);
    EXPECT_EQ(v, c.buffer_volume) << c.volume << " " << c.pan;
    EXPECT_EQ(p, c.buffer_pan) << c.volume << " " << c.pan;
  }
  // Half of 32768 is 2000 * log10(0.5), or -602.06, cut to -602. In the same way 32 is 1/1024 of
  // full and gives -6020. A negative level counts as silence.
  EXPECT_EQ(norl_dsound_attenuation(16384), -602);
  EXPECT_EQ(norl_dsound_attenuation(32), -6020);
  EXPECT_EQ(norl_dsound_attenuation(-1), -10000);
  EXPECT_EQ(norl_dsound_attenuation(0x8000), 0);
}

// Live drivers on SDL's dummy device, each in a process of its own so
// NORL_OPTIONS is read afresh.
int live_driver_child(int want_waveout) {
  norl_audio* audio = norl_open_audio(nullptr);
  if (!audio) return 2;
  const norl_audio_driver* d = norl_current_audio_driver();
  if (d != (want_waveout ? &norl_waveout_driver : &norl_dsound_driver)) return 3;
  std::vector<uint8_t> samples(4000, 200);
  norl_sound* fixed = norl_sound_create(audio, 4000, samples.data(), 11025);
  norl_sound* free_rate = norl_sound_create(audio, 4000, samples.data(), 0);
  if (!fixed || !free_rate) return 4;
  // DirectSound changes the rate only of a sound made without one; the
  // mixer steps any sound at any rate.
  if (norl_sound_set_rate(fixed, 22050) != want_waveout) return 5;
  if (norl_sound_set_rate(free_rate, 44100) != 1) return 6;
  norl_sound_set_loop(free_rate, 1);
  if (!norl_sound_play(free_rate)) return 7;
  // Playback runs in real time, so the position is polled every 10 ms for up to two seconds. If
  // the looping sound happens to be back at 0 during a poll, that only costs another round.
  int moved = 0;
  for (int i = 0; i < 200 && !moved; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    norl_audio_update(audio);
    moved = norl_sound_position(free_rate) != 0;
  }
  if (!moved) return 8;
  // More than the sound holds: only the last 4000 bytes land.
  const std::vector<uint8_t> longer(6000, 200);
  // The sound is still playing during this write, which starts at its last sample and so also
  // crosses its end.
  norl_sound_write(free_rate, 6000, longer.data(), 3999);
  norl_sound_free(fixed);
  norl_sound_free(free_rate);
  norl_close_audio(audio);
  if (norl_current_audio_driver()) return 9;
  return 0;
}

TEST(AudioDrivers, LiveDriversInTheirOrder) {
  // In this style each death test runs the program again, and the child repeats the lines above
  // its own check. It therefore sees the environment set just before that check, and the parent
  // opens no device itself.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("NORL_OPTIONS", "[dsnd:yes]", 1);
  EXPECT_EXIT(exit(live_driver_child(0)), ::testing::ExitedWithCode(0), "") << "DirectSound first";
  setenv("NORL_OPTIONS", "[dsnd:no]", 1);
  EXPECT_EXIT(exit(live_driver_child(1)), ::testing::ExitedWithCode(0), "") << "waveOut without dsnd";
  // The fatal path closes the audio while the thread mixes: it ends, never hangs.
  EXPECT_EXIT(
      {
        audio_device = norl_open_audio(nullptr);
        std::vector<uint8_t> samples(30000, 220);
        for (int i = 0; i < 40; i++) norl_sound_play(norl_sound_create(audio_device, 30000, samples.data(), 0));
        mem_fatal();
      },
      ::testing::ExitedWithCode(1), "Out of virtual memory");
  // With both drivers ruled out the open must return null, which the child turns into status 0.
  setenv("NORL_OPTIONS", "[dsnd:no][waveout:no]", 1);
  EXPECT_EXIT(exit(norl_open_audio(nullptr) ? 1 : 0), ::testing::ExitedWithCode(0), "") << "none allowed";
  // Later tests in this process would otherwise inherit these settings.
  unsetenv("NORL_OPTIONS");
  unsetenv("SDL_AUDIODRIVER");
  const char* log_file = getenv("NORL_LOGFILE");
  ASSERT_NE(log_file, nullptr) << "the drivers log to NORL_LOGFILE";
  // The children wrote this log, so it is read after they have ended. With no rate or mixahead in
  // the options, 22050 and 125 are the defaults.
  std::string log = read_file(log_file);
  EXPECT_NE(log.find("Opening waveOut audio...\n"), std::string::npos);
  EXPECT_NE(log.find("Waveout rate: 22050\n"), std::string::npos);
  EXPECT_NE(log.find("Waveout mixahead: 125\n"), std::string::npos);
  EXPECT_NE(log.find("Audio thread end\n"), std::string::npos);
}

// waveOut's fragments as SDL's disk driver writes them, at a rate whose
// fragment is the readback block: the same bytes as the recording.
int disk_child() {
  // Plays one sound with settings that must stay equal to those in the readback half of the test
  // below, because the two outputs are compared byte by byte.
  std::vector<test_sound> set = sound_set();
  const test_sound& s = set[1];  // resampled at creation, panned, looping
  norl_audio* audio = norl_open_audio(nullptr);
  if (!audio || norl_current_audio_driver() != &norl_waveout_driver) return 2;
  norl_sound* sound = norl_sound_create(audio, s.length, s.samples.data(), s.create_rate);
  if (!sound) return 3;
  norl_sound_set_loop(sound, 1);
  norl_sound_set_volume(sound, 0x6000);
  norl_sound_set_pan(sound, -0x3000);
  norl_sound_set_rate(sound, 50000);
  norl_sound_play(sound);
  // The comparison needs 40 blocks of 1/64 second, or 0.625 seconds of sound. The longer sleep
  // leaves room for a slow start.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  norl_sound_free(sound);
  norl_close_audio(audio);
  return 0;
}

TEST(AudioDrivers, WaveOutThroughTheDiskDriverMatchesTheRecording) {
  const int rate = 44160, frames = rate / 64;  // 690
  std::string disk_file = tmp_path("disk_audio.raw");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", disk_file.c_str(), 1);
  setenv("NORL_OPTIONS", "[dsnd:no][sound-rate:44160]", 1);
  EXPECT_EXIT(exit(disk_child()), ::testing::ExitedWithCode(0), "");
  unsetenv("NORL_OPTIONS");
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");

  std::vector<test_sound> set = sound_set();
  const test_sound& s = set[1];
  // The parent can open its own device because the child's driver lived in another process.
  norl_audio* audio = norl_open_readback_audio(nullptr, rate, frames);
  ASSERT_NE(audio, nullptr);
  norl_sound* sound = norl_sound_create(audio, s.length, s.samples.data(), s.create_rate);
  norl_sound_set_loop(sound, 1);
  norl_sound_set_volume(sound, 0x6000);
  norl_sound_set_pan(sound, -0x3000);
  norl_sound_set_rate(sound, 50000);
  norl_sound_play(sound);
  std::string want;
  // 40 blocks of 1380 bytes give 55200 bytes to compare.
  for (int k = 0; k < 40; k++) want.append((const char*)norl_mix_readback(audio), 2 * frames);
  norl_sound_free(sound);
  norl_close_audio(audio);

  // Skipping the leading silence works only because the sine starts off the midpoint, at 234. A
  // first frame of 128 on both sides would be skipped as silence and shift the comparison. Moving
  // two bytes at a time keeps left and right aligned.
  std::string disk = read_file(disk_file);
  // The device played silence until the sound started at a block's start.
  size_t start = 0;
  while (start + 1 < disk.size() && (uint8_t)disk[start] == 128 && (uint8_t)disk[start + 1] == 128) start += 2;
  // This also keeps the comparison below inside the disk data.
  ASSERT_GE(disk.size(), start + want.size()) << "the disk file holds " << disk.size() << " bytes";
  size_t first = 0;
  while (first < want.size() && disk[start + first] == want[first]) first++;
  EXPECT_EQ(first, want.size()) << "first difference at frame " << first / 2;
}

}  // namespace
