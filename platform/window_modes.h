// Display-mode choices of the window module, apart so they can be checked
// without a display.
#pragma once
#include "platform/norl.h"

// 1 when the first count entries hold that width, height and depth.
int norl_mode_listed(const norl_display_mode* list, int count, int width, int height, int bits);
// The fullscreen size for a request: the listed mode of least excess at or
// above it (the earlier on a tie), else the desktop size.
void norl_choose_fullscreen_size(const norl_display_mode* modes, int desktop_width, int desktop_height, int width,
                                 int height, int* out_width, int* out_height);
