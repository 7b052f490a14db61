// Replay files: recording, playback and seeking, and the time trial's lap
// files.
#pragma once
#include "core/caps.h"
#include <cstdint>

struct stream;
struct bike;

enum { REPLAY_MAX_RIDERS = CAP_REPLAY_RIDERS, REPLAY_LINE_CHARS = 1024, REPLAY_DEFAULT_GATE_DROP = 1792 };

#define REPLAY_DEFAULT_NAME "@demos/default.kvdemo"

// One recorded rider as the header describes him; texts are pooled, none
// for an empty field.
struct replay_rider {
  const char* bike;
  const char* riding_gear;
  const char* bike_graphics;
  const char* wheel_graphics;
  const char* helmet;
  char number[4];
};

// What a header says, as read by replay_read_header.
struct replay_header {
  int version;  // 4 or 5
  int rider_count;
  int race_time_ticks, race_laps, gate_drop_tick;
  const char* track;  // one of track_folders
  replay_rider riders[REPLAY_MAX_RIDERS];
  int64_t body_offset;  // bytes before the first frame
};

// ---- playback state
extern stream* replay_in;
extern replay_header replay_playing_header;
// The slot that recorded rider r poses, NO_SLOT when he has no bike.
extern int replay_rider_slots[REPLAY_MAX_RIDERS];
// The riders of the replay being played that no slot took yet.
extern int replay_riders_left;

// ---- recording state
extern stream* replay_out;
extern char replay_save_name[REPLAY_LINE_CHARS];

// Reads and checks a header from s; 1, or 0 after a message naming what is
// wrong (name is the file's name for it).
int replay_read_header(stream* s, const char* name, replay_header* h);

// Opens replay_path when set, else "fastlap" in a time trial, else the
// default replay; reads its header and sets the race time, laps and gate
// drop from it. 1, or 0 with nothing open.
int replay_open_playback();
// Closes the replay being played and forgets its riders.
void replay_close_playback();
int replay_playing();

// Race start: the next recorded rider's description for a lineup slot of
// kind 0, or none when every one has a slot; replay_bind_rider tells which
// slot's bike poses him once it was created.
const replay_rider* replay_next_rider(int* rider);
void replay_bind_rider(int rider, int slot);
// The time trial's ghosts: every recorded rider of the open replay in slot
// r + 1, disabled, with gates passed set to gates.
void replay_create_ghosts(int gates);

// Opens the race's replay (the lap file in a time trial) and writes the
// header; nothing is recorded when it cannot be opened.
int replay_start_recording();
// Closes the file being written and applies replay_save_name.
void replay_finish_recording();
int replay_recording();

// One frame: offline the packed snapshots of the recorded riders, online
// replay_record_tick_online.
void replay_record_tick();
void replay_record_tick_online();
// One frame read onto the recorded riders' bikes.
void replay_play_tick();
// Rewind (-1) and Skip (+1): step seconds through the replay being played.
void replay_seek(double step);

// A replay being watched: one is played and nobody races (every bike is a
// replay rider's). Only then, and while nothing is recorded, can it be
// seeked.
int replay_watched();
// Whether every frame of the replay being watched was judged for gates: 0
// once a Skip jumped over frames (without --accurate-skip) until a Rewind
// goes back to where the first jump started. The first 0 of a jump is
// logged, as no result can be made of the riders' progress meanwhile.
int replay_progress_judged();

// The time trial's lap files of the current track: copies "lastlap" over "fastlap" (through a temporary name); 0 when
// "lastlap" cannot be read or the copy fails, "fastlap" then untouched.
int replay_keep_last_lap();
