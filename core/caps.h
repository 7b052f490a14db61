// The one table of caps on what the game takes from outside: track folders,
// the data folder, the home folder and race servers. Every reader reads up to
// its cap, logs one line when a file holds more, and goes on with what it has;
// no other file keeps its own copy of one of these limits. Each cap stands
// well above every real file (at least 20 times the largest starter track)
// and low enough that the worst file at the cap keeps a load under a second
// and a race frame or tick within 1.5 times the plain track's.
#pragma once
#include <cstdint>

// --- Data folder, archives and the shared caches -------------------------
// The starter data is some hundred files in a few folders; its largest
// model has some thousand vertices, its largest picture 1024 a side.
enum : int64_t {
  // Entries of the data index, loose files and archive members together,
  // whatever folders and archives they come from. The data folder and its
  // archives take their room first; the home folder's files fill the rest.
  CAP_ARCHIVE_MEMBERS = 65536,
  CAP_SCAN_FOLDERS = 4096,  // folders one scan of a search folder enters
  // What one gzip member may inflate to: some 180 times the largest member
  // of the game's own data (under 100 KB). A reader that knows its file's
  // real size from what it has read (a terrain's heights and shading) may
  // let its stream go further (vfs_expect_bytes).
  CAP_GZ_BYTES = (int64_t)16 << 20,
  // Texts of the string pool, and their bytes with terminators: a server
  // that describes its riders again and again under new names, or track
  // after track of new texture names, stops adding there.
  CAP_POOLED_STRINGS = 65536,
  CAP_POOLED_BYTES = (int64_t)4 << 20,
  // Pictures the readers decode: any side above this, or more pixels than
  // CAP_IMAGE_PIXELS, could only come from a damaged or hostile file. The
  // terrain's shading and heights use these bounds (an 8193-sample field).
  CAP_IMAGE_SIDE = 16384,
  CAP_IMAGE_PIXELS = (int64_t)8193 * 8193,
  // Pictures drawn as textures, images, glyph sheets or animation frames:
  // a side, and what the caches hold together (each picture's chain at
  // sides rounded up to powers of two, 4 bytes a pixel), some twenty times
  // what a race holds. So one picture costs at most about 22 MB.
  CAP_PICTURE_SIDE = 2048,
  CAP_PICTURE_BYTES = (int64_t)256 << 20,
  CAP_ANIM_SEQUENCE = 65536,  // entries of an ANIM1 sequence
  CAP_ANIM_IMAGES = 1024,     // images of one ANIM1 file
  // One model file: its meshes and bones, and the vertices and triangles
  // of all its meshes together (the starter data's largest model has 1797
  // vertices).
  CAP_MODEL_MESHES = 256,
  CAP_MODEL_BONES = 64,
  CAP_MODEL_VERTICES = 65536,
  CAP_MODEL_TRIANGLES = 131072,
  // Vertices of every model and level of detail the model cache holds
  // together, and of the files that failed in this generation as far as
  // they were read (all 186 models of the starter data hold 44,111): a
  // model past it is refused like a damaged one, with the reason in the
  // log.
  CAP_MODEL_VERTICES_HELD = 1 << 20,
};

// --- Track folders -------------------------------------------------------
// Starter tracks: 11 to 218 statues, 81 to 377 billboards, 292 to 339
// decals covering under 1 % of the field, one flare (of seven elements, in
// a "lighting" of 19 lines), 62 timing-gate lines, 13 flagger lines. A
// file repeating one record to its cap keeps a race frame within 1.5 times
// the starter track's and its load under a second (bench_scene,
// bench_statues, bench_ground).
enum : int64_t {
  CAP_STATUES = 4608,     // track statues read from "statues"
  CAP_BILLBOARDS = 8192,  // track billboards read from "billboards"
  CAP_FLAGGERS = 512,     // gate flaggers read from "flaggers"
  CAP_DECALS = 8192,      // decals read from "decals"
  // The decals together cover at most this many times the field's area:
  // the base tiles are all composed at load.
  CAP_DECAL_AREA_FIELDS = 4,
  // One ground texture composes at most this many times its own pixels of
  // decals; the decals beyond are left out of that texture.
  CAP_DECAL_COVERS_PER_TILE = 4,  // starter tracks: under 3
  // Flares closed in "lighting": each one in view costs its elements' fill.
  CAP_FLARES = 32,
  CAP_FLARE_ELEMENTS = 8,  // elements of one flare (the record holds this many)
  // The sections of "timing_gates", and every entry of the file together.
  CAP_START_SLOTS = 160,
  CAP_CHECKPOINTS = 256,
  CAP_LAP_ENTRIES = 256,  // each of the first lap and the normal lap
  CAP_GATE_LINES = CAP_START_SLOTS + CAP_CHECKPOINTS + 2 * CAP_LAP_ENTRIES,
  // What one frame draws of them, nearest first; the farther ones are not
  // drawn. A starter track has at most 258 statues (its start gate's
  // among them) of 82,872 triangles were all at their finest levels at
  // once (a frame draws under 20,000), and 381 billboards besides the
  // roost's clods: the budget never bites there.
  CAP_FRAME_STATUES = 768,
  CAP_FRAME_STATUE_TRIANGLES = 131072,
  CAP_FRAME_BILLBOARDS = 768,
  // Spheres read from one shape file (a statue's or a bike part's): the
  // starter shapes have at most 8.
  CAP_SHAPE_SPHERES = 128,
  // Sphere pairs one bike tests against the track objects in one tick,
  // the first object's counted too: a bike among the bale walls of a
  // starter track tests a few hundred.
  CAP_TICK_OBJECT_SPHERE_PAIRS = 8192,
  // Statues one bike's search of the grid looks at in one tick, in reach
  // or not: more than a starter track holds in all, so it never bites
  // there.
  CAP_TICK_STATUE_VISITS = 1024,
};

// --- Game files: editor info, sound tables, replays, series, riding lines,
// --- and the race numbers servers and replays give ------------------------
enum : int64_t {
  // Editor info: points of one gradient ramp. Set From Terrain gives one a
  // cell, under 11600 even along the diagonal of the largest terrain.
  CAP_RAMP_POINTS = 65536,
  // Editor info: ramps of one track, far beyond any set a person builds.
  CAP_RAMPS = 4096,
  // Editor info: the farthest a ramp's ends, profile distances and heights
  // lie from 0, in feet: 32 times the width of the largest terrain at 4 ft
  // a cell (8192 cells). Ramps beyond it would only cost the drawing and
  // Set From Terrain their time.
  CAP_RAMP_FEET = 1 << 20,
  // "SOUNDTABLE" files: rows or columns, cells, remap entries of a cell and
  // cycles of a cell (the starter tables: 8 x 8 cells).
  CAP_SOUND_TABLE_SIDE = 64,
  CAP_SOUND_TABLE_CELLS = 1024,
  CAP_SOUND_REMAP = 4096,
  CAP_SOUND_CYCLES = 4096,
  // Raw sample files: one file (positions x 1024 stay in 32 bits), and all
  // of them together, 64 MiB of floats (the starter engines hold about
  // 55000 samples in all; eight files of the largest size fit).
  CAP_RAW_SAMPLES = 1 << 21,
  CAP_RAW_SAMPLES_TOTAL = 1 << 24,
  // ".braap" bias and scale lists: the format's own 100 numbers.
  CAP_SOUND_PATTERN = 100,
  // Riders of a replay and of a series (the robots and the local rider):
  // the format's own 160 rider slots.
  CAP_REPLAY_RIDERS = 160,
  CAP_SERIES_RIDERS = 160,
  // Events of one series (the starter series: 6).
  CAP_SERIES_EVENTS = 1000,
  // Events of every series the list holds together, 2.5 KB each: sixteen
  // series at their cap. A file under many names is read once, but each
  // name keeps standings of its own, so this bounds what the names cost.
  CAP_SERIES_EVENTS_HELD = 16384,
  // Points of one riding line: more than an hour of riding at four a
  // second is a damaged file.
  CAP_RIDING_LINE_POINTS = 16384,
  // Race numbers from a server, a replay or a series file: gate indices
  // (past what any race reaches), laps and ticks (past 10^9 the tick
  // arithmetic would overflow).
  CAP_GATE_INDEX = 1 << 20,
  CAP_RACE_LAPS = 1000,
  CAP_RACE_TICKS = 1000000000,
  // Lines of "config": the game writes 157 (a line a setting, a start slot
  // and a server of the history); a file past it was not written by it.
  CAP_CONFIG_LINES = 4096,
  // Datagrams the race client takes from its socket in one tick: a server
  // relaying 159 riders sends a few (state packets hold 21 riders each); a
  // flood past it waits in the socket, and the kernel drops what the
  // socket cannot hold.
  CAP_DATAGRAMS_PER_TICK = 128,
  // How far ahead of the next expected number a server's reliable message
  // is held (and acknowledged); one further ahead goes unanswered, so the
  // server sends it again. A server that waits for each acknowledgment
  // never gets past 1.
  CAP_RELIABLE_HOLD_AHEAD = 64,
  // The largest ping a rider-state record carries (its 26 bits of ticks);
  // the own ping, echo to now, is held to 0..this too.
  CAP_PING_TICKS = 0x3ffffff,
  // Editor info: points of all ramps of a track together, sixteen ramps at
  // their cap or some ninety set from the terrain along the largest
  // field's diagonal.
  CAP_RAMP_POINTS_TOTAL = 1 << 20,
};

// --- Plain files: the bytes one file of a kind delivers -------------------
// A reader stops where its records end or its record caps bite, but a run
// of blanks, lines of nothing or a sparse file of gigabytes has no record
// to stop at, and the track digest hashes its files whole. So a reader
// reads its kind of file up to these many bytes, stored plain or gzip, with
// one line in the log past them (vfs_cap_bytes), and the digest reads each
// file up to the same cap as its reader. A gzip file is read up to as many
// compressed bytes too (empty deflate blocks inflate to nothing), and a
// file of lines past its cap ends behind its last whole line, so that no
// record is read cut short. Largest starter files: terrain.hf
// 132 KB, tilemap 16 KB, tileinfo 7.1 KB, timing_gates 3.0 KB, statues 25.5
// KB, billboards 25.2 KB, decals 24.9 KB, flaggers 525 B, lighting 771 B, a
// shape 562 B, riding lines 323 KB, a series 5.7 KB, a sound description
// 235 B, a sound table 456 B.
enum : int64_t {
  // The files of the field itself, at the largest field (8193 samples a
  // side): heights at two bytes a sample (terrain.hf inline, or terrain.png
  // stored without compression), a tile map at a byte a tile, and shading
  // and shadows at up to three bytes a sample; each with room for its
  // header and framing.
  CAP_HEIGHTS_FILE_BYTES = (int64_t)8193 * 8193 * 2 + (1 << 20),
  CAP_TILEMAP_FILE_BYTES = ((int64_t)1 << 24) + (1 << 16),
  CAP_SHADING_FILE_BYTES = (int64_t)8193 * 8193 * 3 + (1 << 20),
  // The text files of a track, each well above what its record caps let a
  // reader take at the starter files' length of a record.
  CAP_TILE_TYPES_FILE_BYTES = 256 << 10,  // "tileinfo", "texturelist"
  CAP_GATES_FILE_BYTES = 256 << 10,       // "timing_gates" (928 lines)
  // The object files the editor saves: what it lays up to the record caps
  // must read back whole, so each holds its cap of records at the longest
  // line its writer gives (the asserts below): every number at the widest
  // "%f" of a finite float (47 bytes: a sign, 39 digits, the point, six
  // decimals) and every name at the longest its reader takes (1023 bytes;
  // billboards and statues keep the names they were read with, and a
  // decal's image name gains the "@" of a data name).
  CAP_STATUES_FILE_BYTES = 16 << 20,      // 3266 bytes each of CAP_STATUES
  CAP_BILLBOARDS_FILE_BYTES = 12 << 20,   // 1266 bytes each of CAP_BILLBOARDS
  CAP_DECALS_FILE_BYTES = 12 << 20,       // 1267 bytes each of CAP_DECALS
  CAP_FLAGGERS_FILE_BYTES = 256 << 10,
  CAP_LIGHTING_FILE_BYTES = 512 << 10,    // CAP_FLARES flares of long lines
  // Editor info: every ramp and ramp point the reader takes, each at the
  // longest line the editor writes (a point 44 bytes, a ramp under 80).
  CAP_EDINFO_FILE_BYTES = 64 << 20,
  // A shape: CAP_SHAPE_SPHERES spheres of 128 bytes each. Every distinct
  // shape of a track's statues is digested up to it.
  CAP_SHAPE_FILE_BYTES = 16 << 10,
  // Game files: a track's riding lines, a series or its standings, an
  // engine's sound description and its sound table.
  CAP_RIDING_LINES_FILE_BYTES = 32 << 20,
  CAP_SERIES_FILE_BYTES = 4 << 20,
  CAP_SOUND_DESCRIPTION_BYTES = 256 << 10,
  CAP_SOUND_TABLE_FILE_BYTES = 4 << 20,
  // A picture: a texture, image or glyph sheet (PNG, PPM, Q6 or Q7), an
  // animation with the frames it holds, and each PNG frame it names. The
  // largest picture drawn (CAP_PICTURE_SIDE a side) stored uncompressed at
  // 8 bytes a pixel (16-bit RGBA), with room for headers and framing; the
  // starter's largest picture file is 786 KB. An animation's own frames
  // together fit in it, as one picture at its largest does.
  CAP_PICTURE_FILE_BYTES = (int64_t)CAP_PICTURE_SIDE * CAP_PICTURE_SIDE * 8 + (1 << 20),
  // A model at its caps: each vertex at 80 bytes and 10 a bone weight, each
  // triangle at 24, each mesh's line at 80 (the starter's largest model is
  // 93 KB, its lines at most 76 bytes).
  CAP_MODEL_FILE_BYTES = CAP_MODEL_VERTICES * (80 + 10 * CAP_MODEL_BONES) + CAP_MODEL_TRIANGLES * 24 +
                         CAP_MODEL_MESHES * 80 + 1024,
  // The header of a ".saf" archive: a line for each entry the data index
  // holds at its longest (a size of ten digits, a space, a name of 511
  // bytes, the line feed); the starter archive's is 10.5 KB. A header
  // that runs on past it is refused with the archive.
  CAP_ARCHIVE_HEADER_BYTES = CAP_ARCHIVE_MEMBERS * 524,
};
static_assert(CAP_EDINFO_FILE_BYTES >= CAP_RAMP_POINTS_TOTAL * 44 + CAP_RAMPS * 80,
              "an edinfo the editor saves at the ramp caps must read back whole");
// "[%f %f %f] %f %f " and a name of 1023 with its line feed.
static_assert(CAP_BILLBOARDS_FILE_BYTES >= CAP_BILLBOARDS * (5 * 47 + 7 + 1023 + 1),
              "billboards the editor saves at their cap must read back whole");
// "[%f %f %f] %f", three names of 1023 each after a blank, the line feed.
static_assert(CAP_STATUES_FILE_BYTES >= CAP_STATUES * (4 * 47 + 5 + 3 * (1 + 1023) + 1),
              "statues the editor saves at their cap must read back whole");
// "[%f %f] %f %f %f " and a name of 1023 after its "@", with the line feed.
static_assert(CAP_DECALS_FILE_BYTES >= CAP_DECALS * (5 * 47 + 7 + 1 + 1023 + 1),
              "decals the editor saves at their cap must read back whole");
