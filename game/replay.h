// Replay files: recording, playback and seeking.
#pragma once

// Opens a replay for playback and sets current_track from its header; 1 on success.
int replay_open_playback(const char* path);
void replay_close_playback();
void replay_finish_recording();
