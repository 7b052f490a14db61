// Usage: gravelrun_datagen DATA_FOLDER DIGEST_HEADER
//        gravelrun_datagen --icons ICON_THEME_FOLDER
#include "tools/datagen.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "core/ripemd160.h"
#include "tools/gen_objects.h"

// Folders are made only below root, so root must already exist. The bytes go to a ".tmp" beside
// the target and are renamed over it at the end, so a failed write leaves the previous file as it
// was.
bool gen_write(const std::string& root, const std::string& name, const std::string& bytes) {
  std::string path = root + "/" + name;
  // Starts past root's own slash: "a/b/c" makes root/a, then root/a/b. A folder that already
  // exists makes mkdir fail, which is harmless, so its result is ignored.
  for (size_t i = root.size() + 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  std::string temp = path + ".tmp";
  FILE* f = fopen(temp.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that it runs even after a short write; it also reports errors from
  // flushing the buffer.
  ok = (fclose(f) == 0) && ok;
  return ok && rename(temp.c_str(), path.c_str()) == 0;
}

float gen_field::height(float x, float z) const {
  if (!side) return 0;
  int i = (int)std::lround(x / spacing), j = (int)std::lround(z / spacing);
  // Points outside the field take the nearest edge sample.
  i = i < 0 ? 0 : (i >= side ? side - 1 : i);
  j = j < 0 ? 0 : (j >= side ? side - 1 : j);
  // Samples are stored row by row along z; 0 maps to min_h and 65535 to max_h.
  return min_h + (float)samples[(size_t)j * side + i] * (max_h - min_h) / 65535.0f;
}

// side is set last, so a missing or rejected field keeps side 0 and height() gives 0 for it.
gen_field gen_read_field(const std::vector<gen_file>& out, const std::string& name) {
  gen_field f;
  for (const gen_file& g : out) {
    if (g.name != name) continue;
    int n;
    if (sscanf(g.bytes.c_str(), "%d %f %f %f", &n, &f.spacing, &f.min_h, &f.max_h) != 4 || n < 0 || n > 12) break;
    size_t colon = g.bytes.find(':');
    // n = 8 gives 513 samples a side; the limit of 12 gives 8193.
    const int side = (1 << (n + 1)) + 1;
    if (colon == std::string::npos || g.bytes.size() < colon + 1 + (size_t)side * side * 2) break;
    f.samples.resize((size_t)side * side);
    // Low byte first: 0x34 0x12 reads as 0x1234.
    for (size_t k = 0; k < f.samples.size(); k++)
      f.samples[k] = (uint16_t)((uint8_t)g.bytes[colon + 1 + 2 * k] | (uint8_t)g.bytes[colon + 2 + 2 * k] << 8);
    f.side = side;
  }
  return f;
}

// Members of 3 and 5 bytes named a and b give "3 a", "5 b" and "-" lines, then 8 bytes, with b
// starting 3 bytes in.
std::string gen_saf(const std::vector<gen_file>& members) {
  std::string header, body;
  for (const gen_file& m : members) {
    header += std::to_string(m.bytes.size()) + " " + m.name + "\n";
    body += m.bytes;
  }
  return header + "-\n" + body;
}

// The desktop icons go to a folder of their own: the data folder is
// scanned whole, and they are no game data.
static int write_icons(const std::string& root) {
  // gen_write doesn't create the root itself.
  mkdir(root.c_str(), 0755);
  std::vector<gen_file> icons;
  gen_desktop_icons(icons);
  for (const gen_file& f : icons)
    if (!gen_write(root, f.name, f.bytes)) {
      fprintf(stderr, "can't write %s/%s\n", root.c_str(), f.name.c_str());
      return 1;
    }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--icons") return write_icons(argv[2]);
  if (argc != 3) {
    fprintf(stderr, "usage: %s DATA_FOLDER DIGEST_HEADER | --icons ICON_THEME_FOLDER\n", argv[0]);
    return 1;
  }
  std::string root = argv[1];
  std::vector<gen_file> base;
  gen_base_members(base);
  gen_bike_data(base);
  gen_start_gate(base);
  gen_engine_sounds(base);
  gen_object_art(base);
  gen_decal_images(base);
  gen_fonts(base);
  gen_hud_images(base);
  std::string archive = gen_saf(base);
  if (!gen_write(root, "zzzz.saf", archive)) {
    fprintf(stderr, "can't write %s/zzzz.saf\n", root.c_str());
    return 1;
  }
  std::vector<gen_file> loose;
  // The ground must come first: gen_course and gen_riding_lines read it back from loose.
  gen_tracks(loose);
  gen_course(loose);
  gen_riding_lines(loose);
  gen_quarry(loose);
  gen_series(loose);
  gen_title_picture(loose);
  for (const gen_file& f : loose)
    if (!gen_write(root, f.name, f.bytes)) {
      fprintf(stderr, "can't write %s/%s\n", root.c_str(), f.name.c_str());
      return 1;
    }

  ripemd160_ctx ctx;
  ripemd160_init(&ctx);
  // An archive shorter than 1 MiB is hashed whole.
  ripemd160_update(&ctx, archive.data(), archive.size() < 1048576 ? archive.size() : 1048576);
  ripemd160_final(&ctx);
  char hex[41];
  ripemd160_to_hex(ctx.digest, hex);
  std::string header = std::string("// Generated from the starter data: RIPEMD-160 of the first 1 MiB of zzzz.saf.\n") +
                       "#define BASE_ARCHIVE_DIGEST_HEX \"" + hex + "\"\n";
  // Rewrite only on change, so an unchanged archive rebuilds nothing.
  std::string old;
  if (FILE* f = fopen(argv[2], "rb")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) old.append(buf, n);
    fclose(f);
  }
  // A header that can't be opened leaves old empty, which differs too, so it gets written.
  if (old != header) {
    FILE* f = fopen(argv[2], "wb");
    if (!f || fputs(header.c_str(), f) < 0 || fclose(f) != 0) {
      fprintf(stderr, "can't write %s\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
