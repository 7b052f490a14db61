// Ground tile types: name classification and the "tileinfo" and
// "texturelist" readers.
#include <gtest/gtest.h>

#include "core/vfs.h"
#include "terrain_fixture.h"

using namespace terrain_test;

namespace {

// Reads a tile file of the given text into a fresh record.
terrain* read_tiles(const char* file, const std::string& text) {
  // The file name also picks the reader: "tileinfo" goes to the keyword reader, any other name to
  // the texturelist reader. The caller owns the returned record and frees it with delete_terrain.
  std::string path = tmp_dir() + "/" + file;
  write_file(path, text);
  terrain* t = new_terrain();
  t->texture_method = TERRAIN_METHOD_SOFTWARE;
  stream* s = vfs_open(path.c_str(), "rb");
  // If the open fails, the record comes back unread, so callers check tile_type_count before they
  // look at the entries.
  if (!s) return t;
  if (!strcmp(file, "tileinfo"))
    terrain_read_tileinfo(t, s);
  else
    terrain_read_texturelist(t, s);
  vfs_close(s);
  return t;
}

// Matches a substring in any line the message log still holds, whatever its age. Tests that use it
// clear the log first, or a line from an earlier read could satisfy them.
bool log_has(const char* text) {
  for (int k = 0; k < MSG_LOG_LINES; k++)
    if (strstr(msg_log.lines[k], text)) return true;
  return false;
}

}  // namespace

TEST(TerrainTiles, ClassifiesTileNames) {
  const char* names[] = {"dirt.png", "grass.png", "dirt-grass-0110.png", "dirt-alt2.png", "mud-grass-0110.png",
                         "dirt-rock-1111.png", "grass-dirt-1x01.png", "dirt-foo.png"};
  // A code holds the index of the first named ground from bit 16, that of the second from bit 8,
  // and the four binary digits in the low bits. For dirt-grass-0110.png that is 0, 1 and 6, so
  // 262. -1 means the first ground has no plain tile in the list (mud), or the name is itself
  // plain. -256 is -1 in the second place: dirt is found, but rock or foo is not. A digit other
  // than 0 or 1, as in 1x01, leaves the low bits 0.
  struct Case {
    int index;
    int code;
  } cases[] = {
      {0, -1}, {1, -1}, {2, (0 << 16) | (1 << 8) | 6}, {3, 0}, {4, -1}, {5, -256}, {6, (1 << 16) | (0 << 8)},
      {7, -256},
  };
  for (const Case& c : cases) EXPECT_EQ(terrain_classify_tile_name(names[c.index], names, 8), c.code) << names[c.index];

  // As stored after a read: the plain codes fill in for -1.
  std::string info;
  for (const char* n : {"dirt.png", "grass.png", "dirt-grass-0110.png", "dirt-alt2.png", "mud-grass-0110.png",
                        "grounds/dirt-rock-1111.png"})
    info += std::string("texture ") + n + "\naddtile\n";
  terrain* t = read_tiles("tileinfo", info);
  ASSERT_EQ(t->tile_type_count, 6);
  // A tile that classified as -1 gets its own index in both places: grass at 1 becomes 65536 +
  // 256, mud-grass at 4 becomes 262144 + 1024. The -256 of dirt-rock is stored unchanged, and its
  // folder prefix does not matter.
  const int want[] = {0, (1 << 16) | (1 << 8), (1 << 8) | 6, 0, (4 << 16) | (4 << 8), -256};
  for (int k = 0; k < 6; k++) EXPECT_EQ(t->tile_codes[k], want[k]) << k;
  delete_terrain(t);
}

TEST(TerrainTiles, TileinfoCurvesAndRoost) {
  msg_log_clear();
  terrain* t = read_tiles("tileinfo",
                          "  texture dirt.png\r\n"
                          "friction 0.8 40\n"
                          "\tfriction 1.2 10\n"
                          "roll_resist 3 9 20\n"
                          "roll_resist -1 2 0\n"
                          "roost count=12 dig=\"0.5\" r=300 fade_a=-256 fade_r=640 size=\"0.75\" splash=x\n"
                          "roost splash=1 count=oops slow_angle=0.25 bogus=3\n"
                          "addtile\n"
                          "friction -1 0\n"
                          "frobnicate 1\n"
                          "addtile\n"
                          "friction 1 1\n");
  // Only addtile completes a type, so the friction line after the last addtile adds no third one.
  ASSERT_EQ(t->tile_type_count, 2);
  // Sorted by speed, the rest keeps the default (1.0 at speed 0).
  EXPECT_FLOAT_EQ(t->friction_coef[0][0], 1.2f);
  EXPECT_FLOAT_EQ(t->friction_speed[0][0], 10.0f);
  EXPECT_FLOAT_EQ(t->friction_coef[0][1], 0.8f);
  EXPECT_FLOAT_EQ(t->friction_speed[0][1], 40.0f);
  // Unused points hold speed 0, so a given point moved up to 2^-20 still differs from them.
  for (int k = 2; k < 8; k++) {
    EXPECT_FLOAT_EQ(t->friction_coef[0][k], 1.0f);
    EXPECT_FLOAT_EQ(t->friction_speed[0][k], 0.0f);
  }
  // Negative values clamp; a zero speed becomes 2^-20 and sorts first.
  EXPECT_FLOAT_EQ(t->roll_resist[0][0][0], 0.0f);
  EXPECT_FLOAT_EQ(t->roll_resist[0][0][1], 2.0f);
  EXPECT_FLOAT_EQ(t->roll_resist_speed[0][0], 9.5367431640625e-07f);
  // The point given first, at speed 20, moves to slot 1 behind the one at 2^-20. Slot 2 was never
  // given and shows the defaults 5 and 15.
  EXPECT_FLOAT_EQ(t->roll_resist[0][1][0], 3.0f);
  EXPECT_FLOAT_EQ(t->roll_resist[0][2][0], 5.0f);
  EXPECT_FLOAT_EQ(t->roll_resist[0][2][1], 15.0f);
  EXPECT_FLOAT_EQ(t->friction_coef[1][0], 0.0f);
  EXPECT_FLOAT_EQ(t->friction_speed[1][0], 9.5367431640625e-07f);
  // Roost slots.
  const roost_type& r0 = t->roost_types[0][0];
  EXPECT_EQ(r0.kind, 1);  // a splash value that is no number changes nothing
  EXPECT_FLOAT_EQ(r0.count, 12.0f);
  EXPECT_FLOAT_EQ(r0.dig, 0.5f);
  EXPECT_FLOAT_EQ(r0.size, 0.75f);
  // Colours wrap to a byte: 300 - 256 = 44. Green was not given and stays at 255.
  EXPECT_EQ(r0.r, 44);
  EXPECT_EQ(r0.g, 255);
  // Fade values are stored divided by 128: -256 gives -2 and 640 gives 5.
  EXPECT_EQ(r0.fade_a, -2);
  EXPECT_EQ(r0.fade_r, 5);
  EXPECT_FLOAT_EQ(r0.fast_speed, 64.0f);
  const roost_type& r1 = t->roost_types[0][1];
  // splash=1 turns the default kind 1 into 2, and the slot is kept despite the bad count and the
  // unknown parameter on its line.
  EXPECT_EQ(r1.kind, 2);
  // A count that is no number is stored as 0 and warned about; it does not fall back to the
  // default of 10.
  EXPECT_FLOAT_EQ(r1.count, 0.0f);
  EXPECT_FLOAT_EQ(r1.slow_angle, 0.25f);
  EXPECT_EQ(t->roost_types[0][2].kind, 0);
  EXPECT_EQ(t->roost_types[1][0].kind, 0);  // a new type starts without roost lines
  EXPECT_FLOAT_EQ(t->roost_types[1][0].count, 10.0f);
  EXPECT_TRUE(log_has("tileinfo warning: bad count"));
  EXPECT_TRUE(log_has("tileinfo warning: unknown roost parameter 'bogus=3'"));
  EXPECT_TRUE(log_has("tileinfo warning: Unknown identifier 'frobnicate'"));
  delete_terrain(t);
}

TEST(TerrainTiles, TileinfoLimitsAndHostileValues) {
  std::string info = "texture a.png\nfriction 1\nroll_resist 1 2\nfriction nan 3\n";
  // Nine points for eight slots, at speeds 1 to 9, so the ninth is one too many. The malformed
  // lines before them must not use up a slot.
  for (int k = 0; k < 9; k++) info += "friction 1 " + std::to_string(k + 1) + "\n";
  for (int k = 0; k < 9; k++) info += "roll_resist 1 1 " + std::to_string(k + 1) + "\n";
  for (int k = 0; k < 5; k++) info += "roost count=1\n";
  info += "roost r=1e300 a=-1e300 fade_g=nan\n";
  info += "texture ../../etc/passwd\n";
  info += "addtile\n";
  for (int k = 0; k < 300; k++) info += "addtile\n";
  msg_log_clear();
  // Has to exist before the read, since it reports on the messages that come after it.
  const told_since told;
  terrain* t = read_tiles("tileinfo", info);
  // 301 addtile lines were written; the types stop at 256.
  EXPECT_EQ(t->tile_type_count, 256);
  EXPECT_TRUE(log_has("tileinfo warning: too many friction points"));
  EXPECT_TRUE(log_has("tileinfo warning: too many roll_resist points"));
  EXPECT_TRUE(log_has("tileinfo warning: too many roost types"));
  EXPECT_TRUE(log_has("tileinfo warning: bad friction parameters"));
  EXPECT_TRUE(log_has("tileinfo warning: bad roll_resist parameters"));
  // The listed warnings are shown; a refused name goes to the log alone,
  // and the type goes without a texture.
  EXPECT_FALSE(told.shown("bad texture name"));
  EXPECT_TRUE(told.logged("tileinfo warning: bad texture name '../../etc/passwd'"));
  EXPECT_FALSE(t->tile_images[0].pixels);
  // Speed 8 in the last slot shows that the ninth point was dropped and the malformed lines took
  // no room: one extra point at speed 3 would leave 7 here.
  EXPECT_FLOAT_EQ(t->friction_speed[0][7], 8.0f);
  delete_terrain(t);
}

TEST(TerrainTiles, TexturelistLines) {
  terrain* t = read_tiles("texturelist",
                          "0.5 2 8 grounds/mud.png\r\n"
                          "\n"
                          "   \r\n"
                          "dirt.png\r\n"
                          "1 2 rock.png\n"
                          "-3 -1 4 ice.png");
  // The blank line and the line of spaces make no type, while the last line counts even without a
  // newline.
  ASSERT_EQ(t->tile_type_count, 4);
  // The three leading numbers are friction and the two roll resistance values, and they fill all
  // eight points, though only the first point gets a speed other than 0.
  for (int k = 0; k < 8; k++) {
    EXPECT_FLOAT_EQ(t->friction_coef[0][k], 0.5f);
    EXPECT_FLOAT_EQ(t->roll_resist[0][k][0], 2.0f);
    EXPECT_FLOAT_EQ(t->roll_resist[0][k][1], 8.0f);
  }
  EXPECT_FLOAT_EQ(t->friction_speed[0][0], 1.0f);
  EXPECT_FLOAT_EQ(t->friction_speed[0][1], 0.0f);
  EXPECT_FLOAT_EQ(t->friction_coef[1][0], 1.0f);
  EXPECT_FLOAT_EQ(t->roll_resist[1][0][0], 5.0f);
  EXPECT_FLOAT_EQ(t->roll_resist[1][0][1], 15.0f);
  EXPECT_FLOAT_EQ(t->friction_coef[2][0], 1.0f);  // two numbers: the whole line is the path
  // The friction of -3 clamps to 0, as in tileinfo.
  EXPECT_FLOAT_EQ(t->friction_coef[3][0], 0.0f);
  // A texturelist type comes with one roost slot in use, unlike a tileinfo type without roost
  // lines, whose first slot has kind 0.
  EXPECT_EQ(t->roost_types[0][0].kind, 1);
  EXPECT_EQ(t->roost_types[0][1].kind, 0);
  // Names: mud.png (with its folder and CR dropped) and dirt.png are plain.
  EXPECT_EQ(t->tile_codes[0], 0);
  EXPECT_EQ(t->tile_codes[1], (1 << 16) | (1 << 8));
  delete_terrain(t);

  // The names as classification sees them.
  t = read_tiles("texturelist", "dirt.png\r\ngrass.png\r\ndirt-grass-1000.png\r\n");
  // The leftmost digit is the highest bit, so 1000 reads as 8. The match with grass also shows
  // that the carriage returns are gone from the names.
  EXPECT_EQ(t->tile_codes[2], (1 << 8) | 8);
  delete_terrain(t);
}
