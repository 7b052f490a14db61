// The console page: the message log's last 50 lines, the input line with
// its history, the slash commands and chat to the race server.
#pragma once
#include "core/ui.h"

enum { CONSOLE_HISTORY_LINES = 100, CONSOLE_LINE_CHARS = 120, CONSOLE_MAX_SCROLL = 950, CONSOLE_CHAT_MAX = 466 };

struct console_state {
  widget_text_entry input;
  char history[CONSOLE_HISTORY_LINES][CONSOLE_LINE_CHARS];  // line 0 is the one being edited
  int history_count;                                         // lines in use, at least 1
  int recall;                                                // the history line shown, 0 = line 0
  int scroll;                                                // lines scrolled back, 0..950
  float last_chat_time;                                      // game_clock of the last chat accepted
};
extern console_state console;

// Empty history, no scroll, no chat yet.
void console_reset();
// Runs the input line as a command or chat; 1 when it entered the history.
int console_run_line();
// The log line drawn at row i (0..49) of the page: its ring index.
int console_log_line(int write_index, int row, int scroll);
// The .trackinfo text of the loaded track into out; 0 without a track.
int console_track_info(char* out, int size);
