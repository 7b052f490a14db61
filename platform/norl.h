// The platform layer: log, options, time, window, message box.
// The rest of the game talks to the operating system only through this.
#pragma once
#include <cstdarg>
#include <cstdint>

#define NORL_PRINTF(f, a) __attribute__((format(printf, f, a)))

// ---- log file and platform options
void norl_log(const char* format, ...) NORL_PRINTF(1, 2);
void norl_vlog(const char* format, va_list args);
void norl_log_error(const char* text);
// Hands the log its file choice as the text "NORL_LOGFILE=path" (taken
// literally, never as a format); only the first log call chooses.
void norl_log_choose_file(const char* request);
int norl_option_flag(const char* name, int default_value);
int norl_option_int(const char* name, int default_value);
// The time-stamp prefix "[h:mm:ss.hh] " of a log line for a millisecond count.
void norl_log_prefix(char* out, int size, int32_t milliseconds);

// ---- time
// One monotonic millisecond clock for the log, the events and the frame
// pacing; it starts near 0 when the process starts.
int32_t norl_get_ms();
int norl_get_time(int* seconds, int* microseconds);
void norl_sleep(int seconds, int microseconds);

// ---- message box: the text always goes to standard error and the log;
// a graphical box only when a person can answer it.
void norl_message_box(const char* title, const char* format, ...) NORL_PRINTF(2, 3);

// ---- window and OpenGL context
struct norl_window;
struct norl_frame {
  int32_t width;
  int32_t height;
};
enum {
  NORL_WINDOW_FIXED = 0x100,
  NORL_WINDOW_FULLSCREEN = 0x200,
};
struct norl_display_mode {
  int32_t width;
  int32_t height;
  int32_t bits;
};
// The display modes, ending with an all-zero entry; none when out of memory.
const norl_display_mode* norl_display_modes();
norl_window* norl_open_gl_window(const char* title, int width, int height, int flags, int alpha_bits,
                                 int depth_bits, int stencil_bits, int accumulation_bits);
void norl_close_gl_window(norl_window* window);
norl_frame* norl_begin_frame(norl_window* window);
int norl_end_frame(norl_window* window);

// ---- audio
struct norl_audio;
void norl_close_audio(norl_audio* audio);
