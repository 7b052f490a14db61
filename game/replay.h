// Replay files: recording, playback and seeking.
#pragma once

// Opens a replay for playback and sets current_track from its header; 1 on success.
int replay_open_playback(const char* path);
void replay_close_playback();
// Starts writing a replay of the race that starts; 1 when a file is open.
int replay_start_recording();
void replay_finish_recording();
// The riders recorded in the replay being played that no slot took yet.
extern int replay_riders_left;
// 1 while a replay is being written or read.
int replay_recording();
int replay_playing();
// One tick of recording (after the race tick counted it) and of playback.
void replay_record_tick();
void replay_play_tick();
// Rewind (-1) and Skip (+1): step seconds through the replay being played.
void replay_seek(double step);
