// The 2D page set-up and plain rectangles that overlays draw with.
#pragma once

// Saves the matrix and sets up a page `lines` units high anchored at the
// window's left edge, one unit below the top (row 0 is the top line).
void ui_begin_page(float lines);
// Restores the matrix.
void ui_end_page();
// An untextured quad with alpha blending; blending is off afterwards.
void ui_fill_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
