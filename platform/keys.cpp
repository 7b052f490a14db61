// Key names, button binding by name, aliases, interned names and the loose
// name comparison. Names come from a fixed table of set-1 scan codes, so a
// saved binding means the same key on every keyboard layout.
#include <SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "platform/norl_internal.h"

// Translates between key or button names and the integer codes that events carry. A name goes in
// through norl_bind_button, which resolves an alias, tries norl_key_code, then falls back on a
// button of an input device; a code goes out through norl_button_name, which searches the same two
// tables by code. A keyboard code is NORL_KEY_BASE plus a set-1 scan code, with bit 8 marking
// extended keys. The alias list and the interned strings are process-wide, only grow, and take no
// lock here, so calls that touch them must not overlap.
struct norl_name_row {
  int code;
  const char* name;
};

// These codes are complete as they stand; the scan codes in the key table below still need
// NORL_KEY_BASE added.
static const norl_name_row norl_special_names[4] = {
    {NORL_CLOSE, "Close"}, {NORL_MOUSE_LEFT, "Mouse Left"}, {NORL_MOUSE_MIDDLE, "Mouse Middle"}, {NORL_MOUSE_RIGHT, "Mouse Right"}};

// Searched in this order; "Space" and " " name the same key. N and M are
// the keyboard's own set-1 codes, 0x31 and 0x32.
static const norl_name_row norl_key_names[98] = {
    {0x01, "Esc"},       {0x0B, "0"},          {0x02, "1"},           {0x03, "2"},          {0x04, "3"},
    {0x05, "4"},         {0x06, "5"},          {0x07, "6"},           {0x08, "7"},          {0x09, "8"},
    {0x0A, "9"},         {0x1E, "A"},          {0x30, "B"},           {0x2E, "C"},          {0x20, "D"},
    {0x12, "E"},         {0x21, "F"},          {0x22, "G"},           {0x23, "H"},          {0x17, "I"},
    {0x24, "J"},         {0x25, "K"},          {0x26, "L"},           {0x32, "M"},          {0x31, "N"},
    {0x18, "O"},         {0x19, "P"},          {0x10, "Q"},           {0x13, "R"},          {0x1F, "S"},
    {0x14, "T"},         {0x16, "U"},          {0x2F, "V"},           {0x11, "W"},          {0x2D, "X"},
    {0x15, "Y"},         {0x2C, "Z"},          {0x0C, "-"},           {0x0D, "="},          {0x1A, "["},
    {0x1B, "]"},         {0x27, ";"},          {0x28, "'"},           {0x29, "`"},          {0x2B, "\\"},
    {0x33, ","},         {0x34, "."},          {0x35, "/"},           {0x0E, "Backspace"},  {0x0F, "Tab"},
    {0x1C, "Enter"},     {0x1D, "Left Ctrl"},  {0x2A, "Left Shift"},  {0x36, "Right Shift"}, {0x39, "Space"},
    {0x39, " "},         {0x3A, "Caps Lock"},  {0x11D, "Right Ctrl"}, {0x152, "Insert"},    {0x153, "Delete"},
    {0x147, "Home"},     {0x14F, "End"},       {0x149, "Page Up"},    {0x151, "Page Down"}, {0x148, "Up"},
    {0x150, "Down"},     {0x14B, "Left"},      {0x14D, "Right"},      {0x3B, "F1"},         {0x3C, "F2"},
    {0x3D, "F3"},        {0x3E, "F4"},         {0x3F, "F5"},          {0x40, "F6"},         {0x41, "F7"},
    {0x42, "F8"},        {0x43, "F9"},         {0x44, "F10"},         {0x57, "F11"},        {0x58, "F12"},
    {0x45, "Pause"},     {0x145, "Num Lock"},  {0x135, "Keypad /"},   {0x37, "Keypad *"},   {0x4A, "Keypad -"},
    {0x47, "Keypad 7"},  {0x48, "Keypad 8"},   {0x49, "Keypad 9"},    {0x4E, "Keypad +"},   {0x4B, "Keypad 4"},
    {0x4C, "Keypad 5"},  {0x4D, "Keypad 6"},   {0x4F, "Keypad 1"},    {0x50, "Keypad 2"},   {0x51, "Keypad 3"},
    {0x11C, "Keypad Enter"}, {0x52, "Keypad 0"}, {0x53, "Keypad ."}};

// Bit 8 keeps twin keys apart: Enter gives 0x1C and keypad Enter 0x11C, Home gives 0x147 and
// keypad 7 0x47. A code returned here without a row in norl_key_names, such as 0x38 for left Alt,
// is still usable and is shown in hex.
int norl_set1_from_sdl_scancode(int s) {
  // Letters and digits run in order in SDL's table.
  static const unsigned char letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                            0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  // Set-1 numbers follow the rows of the keyboard, not the alphabet, so letters need a table
  // indexed from A.
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z) return letters[s - SDL_SCANCODE_A];
  // SDL puts 0 after 9, so 0 has its own case below. Key 5 gives 0x02 + 4 = 0x06.
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9) return 0x02 + (s - SDL_SCANCODE_1);
  // The run stops at F10 (0x44); F11 and F12 sit apart at 0x57 and 0x58.
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F10) return 0x3B + (s - SDL_SCANCODE_F1);
  switch (s) {
    case SDL_SCANCODE_0: return 0x0B;
    case SDL_SCANCODE_RETURN: return 0x1C;
    case SDL_SCANCODE_ESCAPE: return 0x01;
    case SDL_SCANCODE_BACKSPACE: return 0x0E;
    case SDL_SCANCODE_TAB: return 0x0F;
    case SDL_SCANCODE_SPACE: return 0x39;
    case SDL_SCANCODE_MINUS: return 0x0C;
    case SDL_SCANCODE_EQUALS: return 0x0D;
    case SDL_SCANCODE_LEFTBRACKET: return 0x1A;
    case SDL_SCANCODE_RIGHTBRACKET: return 0x1B;
    case SDL_SCANCODE_BACKSLASH: return 0x2B;
    // Shares 0x2B with the backslash key, so one binding covers both.
    case SDL_SCANCODE_NONUSHASH: return 0x2B;
    case SDL_SCANCODE_SEMICOLON: return 0x27;
    case SDL_SCANCODE_APOSTROPHE: return 0x28;
    case SDL_SCANCODE_GRAVE: return 0x29;
    case SDL_SCANCODE_COMMA: return 0x33;
    case SDL_SCANCODE_PERIOD: return 0x34;
    case SDL_SCANCODE_SLASH: return 0x35;
    case SDL_SCANCODE_CAPSLOCK: return 0x3A;
    case SDL_SCANCODE_F11: return 0x57;
    case SDL_SCANCODE_F12: return 0x58;
    case SDL_SCANCODE_PRINTSCREEN: return 0x137;
    case SDL_SCANCODE_SCROLLLOCK: return 0x46;
    // Pause and Num Lock differ only in bit 8, and both values must agree with their rows in
    // norl_key_names.
    case SDL_SCANCODE_PAUSE: return 0x45;  // reported without the extended bit
    case SDL_SCANCODE_INSERT: return 0x152;
    case SDL_SCANCODE_HOME: return 0x147;
    case SDL_SCANCODE_PAGEUP: return 0x149;
    case SDL_SCANCODE_DELETE: return 0x153;
    case SDL_SCANCODE_END: return 0x14F;
    case SDL_SCANCODE_PAGEDOWN: return 0x151;
    case SDL_SCANCODE_RIGHT: return 0x14D;
    case SDL_SCANCODE_LEFT: return 0x14B;
    case SDL_SCANCODE_DOWN: return 0x150;
    case SDL_SCANCODE_UP: return 0x148;
    case SDL_SCANCODE_NUMLOCKCLEAR: return 0x145;  // reported with the extended bit
    case SDL_SCANCODE_KP_DIVIDE: return 0x135;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x37;
    case SDL_SCANCODE_KP_MINUS: return 0x4A;
    case SDL_SCANCODE_KP_PLUS: return 0x4E;
    case SDL_SCANCODE_KP_ENTER: return 0x11C;
    case SDL_SCANCODE_KP_1: return 0x4F;
    case SDL_SCANCODE_KP_2: return 0x50;
    case SDL_SCANCODE_KP_3: return 0x51;
    case SDL_SCANCODE_KP_4: return 0x4B;
    case SDL_SCANCODE_KP_5: return 0x4C;
    case SDL_SCANCODE_KP_6: return 0x4D;
    case SDL_SCANCODE_KP_7: return 0x47;
    case SDL_SCANCODE_KP_8: return 0x48;
    case SDL_SCANCODE_KP_9: return 0x49;
    case SDL_SCANCODE_KP_0: return 0x52;
    case SDL_SCANCODE_KP_PERIOD: return 0x53;
    case SDL_SCANCODE_NONUSBACKSLASH: return 0x56;
    case SDL_SCANCODE_APPLICATION: return 0x15D;
    case SDL_SCANCODE_LCTRL: return 0x1D;
    case SDL_SCANCODE_LSHIFT: return 0x2A;
    case SDL_SCANCODE_LALT: return 0x38;
    case SDL_SCANCODE_LGUI: return 0x15B;
    case SDL_SCANCODE_RCTRL: return 0x11D;
    case SDL_SCANCODE_RSHIFT: return 0x36;
    case SDL_SCANCODE_RALT: return 0x138;
    case SDL_SCANCODE_RGUI: return 0x15C;
    default: return 0;
  }
}

// ---- loose comparison

static int norl_loose_char(int c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\v' || c == '\r' || c == '_') return ' ';
  return tolower(c);
}

// Compares position by position, so "page_up" equals "Page Up", but two blanks do not equal one.
// The bytes are read as unsigned because tolower is undefined for negative values other than EOF.
int norl_name_compare(const char* a, const char* b) {
  const unsigned char* p = (const unsigned char*)a;
  const unsigned char* q = (const unsigned char*)b;
  for (; *p && *q; p++, q++) {
    int d = norl_loose_char(*p) - norl_loose_char(*q);
    if (d) return d;
  }
  // At least one string has ended here, so the difference is 0 only when both have; a mere prefix
  // is not a match.
  return (int)*p - (int)*q;
}

// ---- interned strings: one sorted list, texts live until the process ends

static char** norl_interned = nullptr;
static int norl_interned_count = 0;
static int norl_interned_capacity = 0;

// Equal texts give the same pointer, so results may be compared by address. Null gives null. The
// list stays in strcmp order, which the binary search relies on.
const char* norl_intern(const char* text) {
  if (!text) return nullptr;
  int lo = 0, hi = norl_interned_count;
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    int c = strcmp(norl_interned[mid], text);
    if (c == 0) return norl_interned[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  // Only the array of pointers moves when it grows (16, 32, 64 and so on), so pointers handed out
  // earlier stay valid.
  if (norl_interned_count == norl_interned_capacity) {
    int grown = norl_interned_capacity ? norl_interned_capacity * 2 : 16;
    norl_interned = (char**)mem_realloc(norl_interned, sizeof(char*) * grown);
    norl_interned_capacity = grown;
  }
  // After a failed search lo is the first entry greater than text, or the count if there is none;
  // opening the gap there keeps the order.
  memmove(norl_interned + lo + 1, norl_interned + lo, sizeof(char*) * (norl_interned_count - lo));
  norl_interned[lo] = mem_strdup(text);
  norl_interned_count++;
  return norl_interned[lo];
}

// ---- aliases: one level, the first definition wins

struct norl_alias {
  norl_alias* next;
  const char* name;
  const char* value;
};
static norl_alias* norl_aliases = nullptr;

// Matches exactly, case included. With no alias it returns the caller's own pointer, which
// norl_define_alias uses as its sign that the name is free.
const char* norl_lookup_alias(const char* name) {
  for (norl_alias* a = norl_aliases; a; a = a->next)
    if (strcmp(a->name, name) == 0) return a->value;
  return name;
}

int norl_define_alias(const char* name, const char* value) {
  // Compares addresses, not texts, so even an alias whose value spells its own name counts as
  // defined.
  if (norl_lookup_alias(name) != name) {
    norl_log("Second alias for '%s' ('%s') ignored\n", name, value);
    return 0;
  }
  // Record, name and value share one block. For "Fire" and "Space" n is 5, so the value starts 5
  // bytes after the name.
  size_t n = strlen(name) + 1, v = strlen(value) + 1;
  norl_alias* a = (norl_alias*)mem_alloc(sizeof(norl_alias) + n + v);
  char* text = (char*)(a + 1);
  memcpy(text, name, n);
  memcpy(text + n, value, v);
  a->name = text;
  a->value = text + n;
  a->next = norl_aliases;
  norl_aliases = a;
  return 1;
}

// ---- key codes and names

typedef int (*norl_compare_fn)(const char*, const char*);

// Returns a full event code, or 0 for no match, which is unambiguous because no row yields 0.
static int norl_key_code_by(const char* name, norl_compare_fn compare) {
  for (const norl_name_row& r : norl_special_names)
    if (compare(r.name, name) == 0) return r.code;
  // The system key names of a layout-aware source would come here; the
  // fixed table below is the same on every layout, so there are none.
  for (const norl_name_row& r : norl_key_names)
    if (compare(r.name, name) == 0) return NORL_KEY_BASE + r.code;
  return 0;
}

// An exact match in either table beats a loose one. On failure the caller's code is left
// untouched.
int norl_key_code(int* code, const char* name) {
  if (!name) return 0;
  int c = norl_key_code_by(name, strcmp);
  if (!c) c = norl_key_code_by(name, norl_name_compare);
  // Accepts the hex form norl_button_name gives to unnamed keys: "0x38" becomes 0x1038. Values
  // above 0x1FF would leave the keyboard range.
  if (!c && name[0] == '0' && name[1] == 'x') {
    unsigned int n;
    if (sscanf(name, "0x%x", &n) == 1 && n <= 0x1FF) c = NORL_KEY_BASE + (int)n;
  }
  if (!c) return 0;
  *code = c;
  return 1;
}

// Writes the code only on success. Key names are tried first, so a device button is considered
// only when the name is no key.
int norl_bind_button(norl_window* window, int* code, const char* name) {
  if (!name) return 0;
  name = norl_lookup_alias(name);
  int c;
  if (norl_key_code(&c, name)) {
    *code = c;
    return 1;
  }
  char device_name[64];
  int n = -1;
  // Reads "pad.key[3]" or "pad button 3". The width 63 leaves room for the terminator in
  // device_name; the second form ends the device name at the first blank.
  if (sscanf(name, "%63[^.].key[%d]", device_name, &n) != 2 && sscanf(name, "%63s button %d", device_name, &n) != 2)
    return 0;
  // The button number must fit the low byte that norl_button_name masks out again.
  if (n < 0 || n > 255) return 0;
  norl_input_device* device = norl_find_device(window, device_name);
  if (!device || n >= device->button_count) return 0;
  // Buttons are switched on only once something is bound to them, and the result is kept on the
  // device.
  device->buttons_enabled = device->ops->enable_buttons(device);
  *code = device->id | n;
  return 1;
}

// The caller must not free the result: it is either a table literal or an interned string.
const char* norl_button_name(norl_window* window, int code) {
  for (const norl_name_row& r : norl_special_names)
    if (r.code == code) return r.name;
  char text[1100];
  // Outside the keyboard range only a device button is left, and finding its name needs the
  // window's device list.
  if (code < NORL_KEY_BASE || code > NORL_KEY_BASE + 0x1FF) {
    if (!window) return nullptr;
    for (norl_input_device* d = window->devices; d; d = d->next) {
      // The upper 16 bits select the device: 0x50003 is button 3 of the device with id 0x50000. Id
      // 0 is skipped, since any unknown code below 0x10000 would match it.
      if (d->id != 0 && d->id == (int32_t)((uint32_t)code & 0xFFFF0000u)) {
        snprintf(text, sizeof text, "%.1000s button %d", d->name, code & 0xFF);
        return norl_intern(text);
      }
    }
    return nullptr;
  }
  int scan = code - NORL_KEY_BASE;
  // The first row wins, so 0x39 is shown as "Space" rather than a blank.
  for (const norl_name_row& r : norl_key_names)
    if (r.code == scan) return r.name;
  snprintf(text, sizeof text, "0x%x", scan);
  return norl_intern(text);
}
