// The "mesh2" export, checked by a real ray tracer: POV-Ray must parse
// and render it, and the mesh must show against the background.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "core/model.h"
#include "core/vfs.h"
#include "tests/core/vfs_test_files.h"

namespace {

// The number of pixels of a binary PPM that are not black; -1 when it
// does not read.
int lit_pixels(const std::string& ppm) {
  // Header fields, skipping the comment lines POV-Ray writes.
  int fields[3] = {0, 0, 0};
  size_t at = 2;
  if (ppm.compare(0, 2, "P6")) return -1;
  for (int f = 0; f < 3; f++) {
    for (;;) {
      while (at < ppm.size() && isspace((unsigned char)ppm[at])) at++;
      if (at < ppm.size() && ppm[at] == '#') {
        while (at < ppm.size() && ppm[at] != '\n') at++;
        continue;
      }
      break;
    }
    while (at < ppm.size() && isdigit((unsigned char)ppm[at])) fields[f] = fields[f] * 10 + (ppm[at++] - '0');
  }
  const int w = fields[0], h = fields[1];
  const size_t start = at + 1;
  if (fields[2] != 255 || w <= 0 || h <= 0 || ppm.size() < start + (size_t)w * h * 3) return -1;
  int lit = 0;
  for (size_t i = 0; i < (size_t)w * h; i++) {
    const unsigned char* p = (const unsigned char*)ppm.data() + start + 3 * i;
    if (p[0] > 20 || p[1] > 20 || p[2] > 20) lit++;
  }
  return lit;
}

int export_checks() {
  const std::string dir = test_tmp_dir();
  model* m = model_get("@rider_head.qm");
  if (!m) return 2;
  const std::string mesh_path = dir + "/head.inc";
  stream* s = vfs_open(mesh_path.c_str(), "wb");
  if (!s) return 3;
  if (!model_export_mesh2(m, s) || !vfs_close_checked(s)) return 4;
  const std::string text = read_file(mesh_path);
  if (text.compare(0, 8, "mesh2 {\n") || text.find("\tface_indices {\n") == std::string::npos) return 5;

  const std::string scene =
      "background { color rgb 0 }\n"
      "camera { location <0, 0.3, -2.2> look_at <0, 0, 0> }\n"
      "light_source { <-3, 4, -5> color rgb 1 }\n"
      "object {\n#include \"" + mesh_path + "\"\n pigment { color rgb <0.9, 0.6, 0.2> } }\n";
  const std::string scene_path = dir + "/scene.pov", image = dir + "/out.ppm";
  if (!write_file(scene_path, scene)) return 6;
  const std::string cmd = "cd '" + dir + "' && povray -D +W64 +H48 +FP +O'" + image + "' '" + scene_path +
                          "' >pov.log 2>&1; echo $?";
  const std::string rc = run_output(cmd);
  const std::string log = read_file(dir + "/pov.log");
  if (rc != "0\n") {
    fprintf(stderr, "%s\n", log.c_str());
    return 7;
  }
  if (log.find("Parse Error") != std::string::npos) return 8;
  const int lit = lit_pixels(read_file(image));
  // The helmet fills a good part of the view, but not all of it.
  if (lit < 200 || lit > 64 * 48 - 200) {
    fprintf(stderr, "lit %d\n", lit);
    return 9;
  }
  return 0;
}

TEST(ModelExport, Mesh2RendersInPovRay) {
  if (system("command -v povray >/dev/null 2>&1") != 0) GTEST_SKIP() << "povray is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* old = getenv("KV_HOME");
  std::string saved = old ? old : "";
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(export_checks()), ::testing::ExitedWithCode(0), "");
  if (old) setenv("KV_HOME", saved.c_str(), 1);
}

}  // namespace
