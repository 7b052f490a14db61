// The platform layer: log, options, time, window, message box, audio.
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
norl_window* norl_open_gl_window(const char* title, int width, int height, int flags, int alpha_bits,
                                 int depth_bits, int stencil_bits, int accumulation_bits);
void norl_close_gl_window(norl_window* window);
norl_window* norl_open_window(const char* title, int width, int height, int flags);
void norl_close_window(norl_window* window);
// Nothing may be drawn while the window is hidden, minimised or suspended:
// none. Otherwise the client size, with the window mutex held until
// norl_end_frame. Frames may nest (a loading screen inside a frame).
norl_frame* norl_begin_frame(norl_window* window);
// Swaps the buffers and releases the window mutex; 0 for a window without
// a context.
int norl_end_frame(norl_window* window);
// The display modes, ending with an all-zero entry; built once.
const norl_display_mode* norl_display_modes();
// Asks for a switch to fullscreen (flags hold NORL_WINDOW_FULLSCREEN) or to
// a window of that client size; it happens at the next message pump.
int norl_switch_display_mode(norl_window* window, int width, int height, int flags);
// Delivers the window system's pending messages as events. After SIGINT,
// SIGTERM or SIGHUP (once norl_catch_signals ran) or a lost display, the next pump
// delivers NORL_CLOSE, once.
void norl_pump_messages(norl_window* window);
// The first SIGINT, SIGTERM or SIGHUP asks for the orderly end as the close box
// does; signals that come with it are the same request, and one that
// comes after half a second of shut-down ends the process at once.
void norl_catch_signals();
// What the game saves when its display goes away. Xlib tells of a broken
// connection in the middle of whatever call met it and may not be
// returned to, so no window or GL call follows: the window layer logs the
// loss, calls this (which must touch neither), logs the window's end and
// ends the process with status 0. None (the window layer on its own):
// the loss is noted and the next pump delivers NORL_CLOSE.
void norl_on_display_lost(void (*shut_down)());

// ---- events
enum {
  NORL_KEY_BASE = 0x1000,
  NORL_MOUSE_LEFT = 0x2000,
  NORL_MOUSE_MIDDLE = 0x2001,
  NORL_MOUSE_RIGHT = 0x2002,
  NORL_CLOSE = 0xdead,
};
constexpr uint32_t NORL_RELEASED = 0x80000000u;
enum { NORL_EVENT_RING_SIZE = 256 };
// The oldest event stamped not later than the instant, or 0.
int norl_next_event_until(norl_window* window, int* code, int* pressed, int seconds, int microseconds);
// The oldest event whatever its time, or 0.
int norl_next_event(norl_window* window, int* code, int* pressed);
// Queue an event in time order; a full queue drops it.
void norl_push_event_at(norl_window* window, int code, int pressed, int seconds, int microseconds);
void norl_push_event(norl_window* window, int code, int pressed);

// ---- key and button names
int norl_key_code(int* code, const char* name);
int norl_bind_button(norl_window* window, int* code, const char* name);
// Interned display name, or none for a code that names nothing.
const char* norl_button_name(norl_window* window, int code);
int norl_define_alias(const char* name, const char* value);
const char* norl_lookup_alias(const char* name);
const char* norl_intern(const char* text);
// 0 when the names match loosely (case, blanks and "_" alike).
int norl_name_compare(const char* a, const char* b);

// ---- input devices and analog axes
struct norl_axis;
norl_axis* norl_open_axis(norl_window* window, const char* name);
int norl_read_axis(norl_axis* axis);
void norl_close_axis(norl_axis* axis);
// Null-terminated list of the absolute axes, "name axis n".
const char* const* norl_axis_names(norl_window* window);

// ---- audio: 8-bit unsigned mono sounds through one current driver
struct norl_audio;
struct norl_sound;
// Live output: DirectSound first (NORL_OPTIONS dsnd), then waveOut
// (waveout); none when a driver is already current or nothing opens.
norl_audio* norl_open_audio(norl_window* window);
// The readback recorder: each block is mixed when norl_mix_readback asks.
norl_audio* norl_open_readback_audio(norl_window* window, int rate, int frames);
void norl_close_audio(norl_audio* audio);
int norl_audio_update(norl_audio* audio);
// One mixed block of interleaved 8-bit stereo (2 x frames bytes), or none.
const uint8_t* norl_mix_readback(norl_audio* audio);
// Rate 0: the output rate (a sound whose rate may change later).
norl_sound* norl_sound_create(norl_audio* audio, int length, const uint8_t* samples, int rate);
void norl_sound_free(norl_sound* sound);
int norl_sound_play(norl_sound* sound);
int norl_sound_set_rate(norl_sound* sound, int rate);
int norl_sound_set_volume(norl_sound* sound, int volume);  // 0..0x7fff
int norl_sound_set_pan(norl_sound* sound, int pan);        // -0x7fff left .. 0x7fff right
int norl_sound_set_loop(norl_sound* sound, int flag);
// The play offset in samples.
int norl_sound_position(norl_sound* sound);
// Writes into the sound as a ring from the position on.
int norl_sound_write(norl_sound* sound, int length, const uint8_t* bytes, int position);
