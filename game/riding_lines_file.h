// The riding-lines files of a track folder, one per robot skill:
// "lines_novice", "lines_amateur" and "lines_expert".
#pragma once
#include "core/caps.h"

struct stream;
struct riding_line;

enum {
  RIDING_LINE_MAX_POINTS = CAP_RIDING_LINE_POINTS,
};

// Reads one record with its points into slot, or reads past it when slot
// is none. 1 when the record was whole, 0 when the text stopped matching
// (the slot then stays empty).
int race_read_riding_line(stream* s, riding_line* slot);
// Replaces the table's lines with those of the current track's file; the
// table stays empty when the file is missing or belongs to another course.
// The number of lines read.
int riding_lines_load(const char* file_name);
// Writes the table to the current track's file, only with --learn; 1 when
// it was written.
int riding_lines_save(const char* file_name);
// The same writer on an open stream; 1 when every write succeeded.
int riding_lines_write(stream* s);
