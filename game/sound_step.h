// The game's audio: the output opened at start-up (or the recorder for
// --record-audio), the frame's sound step and the tick's recording block.
#pragma once

// After the window: the readback recorder at 88320 Hz with --record-audio
// (and its file), none with --nosound, else live output.
void game_open_audio();
// Audio closed, then the recording file.
void game_close_audio();
// Every rider's engine sound and the audio update, once per frame.
void game_sound_step(int held, int page_open, int viewed_local);
// With --record-audio: the tick's block of 690 stereo frames appended.
void game_record_audio_block();

enum { RECORD_AUDIO_RATE = 88320, RECORD_AUDIO_FRAMES = 690 };
