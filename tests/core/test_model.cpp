// Models: the three file forms and what a damaged file gets, levels of
// detail found among the data files and chosen by distance, tangents,
// skinning, environment coordinates, the purge, and the starter models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "core/caps.h"
#include "core/model.h"
#include "core/util.h"
#include "core/vfs.h"
#include "game/game.h"
#include "game/scene_race.h"
#include "tests/core/vfs_test_files.h"

namespace {

std::string last_message() {
  int i = msg_log.next == 0 ? MSG_LOG_LINES - 1 : msg_log.next - 1;
  return msg_log.lines[i];
}

// Lines of the log file holding the text.
int log_lines_with(const std::string& text) {
  const char* path = getenv("NORL_LOGFILE");
  const std::string log = read_file(path ? path : "");
  int n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
  return n;
}

model* read_text(const std::string& text) {
  std::string path = test_tmp_path("m.qm");
  if (!write_file(path, text)) return nullptr;
  return model_read_file(path.c_str());
}

const char* TRIANGLE_VERTS =
    "0 0 0  0 0 1  0 0\n"
    "1 0 0  0 0 1  1 0\n"
    "0 1 0  0 0 1  0 1\n";

TEST(ModelRead, FormsAndDamagedFilesTable) {
  struct row {
    const char* what;
    std::string text;
    int meshes;   // kept; 0 when the file gives no model
    int message;  // a "Bad model" line in the log
  } rows[] = {
      {"QM1", std::string("QM1\n8 1 0.5 0.5 0.5 3 1\n") + TRIANGLE_VERTS + "0 1 2\n", 1, 0},
      {"QM1 two chunks", std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n4 1 1 1 1 3 1\n" +
                             TRIANGLE_VERTS + "2 1 0\n", 2, 0},
      {"damaged second chunk", std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n4 1 1 1 1 3 1\n" +
                                   TRIANGLE_VERTS + "2 1 9\n", 1, 1},
      {"damaged first chunk", std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 9\n4 1 1 1 1 3 1\n" +
                                  TRIANGLE_VERTS + "2 1 0\n", 0, 1},
      {"QM2", "QM2\n2 bones\n8 1 1 1 1 3 1\n0 0 0 0 0 1 0 0 2 2\n1 0 0 0 0 1 1 0 1 0\n0 1 0 0 0 1 0 1 0 0\n0 1 2\n",
       1, 0},
      {"legacy", std::string("3 1\n") + TRIANGLE_VERTS + "0 1 2\n", 1, 0},
      {"version 3", std::string("QM3\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n", 0, 0},
      {"empty", "", 0, 0},
      {"no chunks", "QM1\n", 0, 1},
      {"negative vertex count", "QM1\n8 1 1 1 1 -3 1\n", 0, 1},
      {"huge vertex count", "QM1\n8 1 1 1 1 2000000000 0\n", 0, 1},
      {"huge triangle count", std::string("QM1\n8 1 1 1 1 3 2000000000\n") + TRIANGLE_VERTS, 0, 1},
      {"fewer vertices than counted", std::string("QM1\n8 1 1 1 1 5 1\n") + TRIANGLE_VERTS + "0 1 2\n", 0, 1},
      {"fewer triangles than counted", std::string("QM1\n8 1 1 1 1 3 2\n") + TRIANGLE_VERTS + "0 1 2\n", 0, 1},
      {"index past the vertices", std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 3\n", 0, 1},
      {"negative index", std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 -1 2\n", 0, 1},
      {"legacy index past", std::string("3 1\n") + TRIANGLE_VERTS + "0 1 7\n", 0, 1},
      {"not a number", "QM1\n8 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\nnan 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n", 0, 1},
      {"infinite shininess", std::string("QM1\ninf 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n", 0, 1},
      {"negative bone count", std::string("QM2\n-2 x\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n", 0, 1},
      {"too many bones", "QM2\n100000 x\n8 1 1 1 1 3 1\n", 0, 1},
      {"missing bone weights", std::string("QM2\n2 x\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n", 0, 1},
      // The cap counts the vertices of all meshes of the file together.
      {"meshes together past the cap", std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n8 1 1 1 1 " +
                                           std::to_string(CAP_MODEL_VERTICES - 2) + " 0\n",
       1, 1},
  };
  const std::string bad = "Bad model \"";
  for (const row& r : rows) {
    msg_log_clear();
    const int said = log_lines_with(bad);
    model* m = read_text(r.text);
    int meshes = 0;
    for (const model_mesh* mesh = m; mesh; mesh = mesh->next) meshes++;
    EXPECT_EQ(meshes, r.meshes) << r.what;
    // The reason is for the author, in the log; the screen stays silent.
    EXPECT_EQ(log_lines_with(bad) - said, r.message) << r.what;
    EXPECT_EQ(msg_log.next, 0) << r.what << ": " << last_message();
    if (m) model_free(m);
  }
}

// A file as long as its cap and a byte longer, blanks between two meshes,
// the second's last index at the file's last byte: at the cap both meshes
// read; a byte past it the second loses that index (a damaged mesh, left
// out), with one line in the log for the cut, so nothing past the cap was
// read.
TEST(ModelRead, TheFileIsReadUpToItsByteCap) {
  const std::string first = std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n";
  const std::string second = std::string("4 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "2 1 0";
  for (int64_t size : {(int64_t)CAP_MODEL_FILE_BYTES, (int64_t)CAP_MODEL_FILE_BYTES + 1}) {
    SCOPED_TRACE(size);
    const std::string told = "holds " + std::to_string(size) + " bytes, more than the";
    const int cut = log_lines_with(told), bad = log_lines_with("Bad model \"");
    model* m = read_text(first + std::string((size_t)size - first.size() - second.size(), ' ') + second);
    int meshes = 0;
    for (const model_mesh* mesh = m; mesh; mesh = mesh->next) meshes++;
    const bool past = size > CAP_MODEL_FILE_BYTES;
    EXPECT_EQ(meshes, past ? 1 : 2);
    EXPECT_EQ(log_lines_with(told) - cut, past ? 1 : 0);
    EXPECT_EQ(log_lines_with("Bad model \"") - bad, past ? 1 : 0);
    if (m) model_free(m);
  }
}

TEST(ModelRead, ValuesOfEachForm) {
  model* m = read_text(std::string("QM1\n8 0.25 0.5 0.6 0.7 3 1\n") + TRIANGLE_VERTS + "0 1 2\n" +
                       "-1 0.5 0.2 0.4 0.6 3 1\n" + TRIANGLE_VERTS + "0 1 2\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(3, m->vertex_count);
  EXPECT_EQ(1, m->triangle_count);
  EXPECT_EQ(0, m->bone_count);
  EXPECT_FLOAT_EQ(8, m->shininess);
  // The alpha counts only for an environment-mapped mesh.
  EXPECT_FLOAT_EQ(1, m->specular[3]);
  EXPECT_FLOAT_EQ(0.6f, m->specular[1]);
  EXPECT_FALSE(m->env_mapped);
  // v is stored flipped.
  EXPECT_FLOAT_EQ(1, m->uvs[1]);
  EXPECT_FLOAT_EQ(0, m->uvs[5]);
  ASSERT_TRUE(m->next);
  EXPECT_TRUE(m->next->env_mapped);
  EXPECT_FLOAT_EQ(0.5f, m->next->specular[3]);
  EXPECT_TRUE(model_has_envmap(m));
  model_free(m);

  m = read_text(std::string("3 1\n") + TRIANGLE_VERTS + "0 1 2\n");
  ASSERT_TRUE(m);
  EXPECT_FLOAT_EQ(32, m->shininess);
  EXPECT_FLOAT_EQ(1, m->specular[0]);
  EXPECT_FLOAT_EQ(1, m->specular[3]);
  EXPECT_FALSE(model_has_envmap(m));
  model_free(m);

  // Weights 2 and 2 become halves; 0 and 0 become 1 / bones; a negative
  // weight counts as none.
  m = read_text(
      "QM2\n2 bones\n8 1 1 1 1 3 1\n"
      "0 0 0 0 0 1 0 0 2 2\n1 0 0 0 0 1 1 0 0 0\n0 1 0 0 0 1 0 1 -1 3\n0 1 2\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(2, m->bone_count);
  const float want[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0, 1};
  for (int i = 0; i < 6; i++) EXPECT_FLOAT_EQ(want[i], m->weights[i]) << i;
  // The posed copy starts as the bind pose.
  EXPECT_EQ(0, memcmp(m->positions, m->positions + 9, 9 * sizeof(float)));
  model_free(m);
}

TEST(ModelMesh, TangentsFollowTheTextureAndSkipDegenerateMappings) {
  // A quad in the xy plane with u along x: the tangent is +x everywhere.
  model* m = read_text(
      "QM1\n8 1 1 1 1 4 2\n"
      "0 0 0 0 0 1 0 0\n2 0 0 0 0 1 1 0\n2 2 0 0 0 1 1 1\n0 2 0 0 0 1 0 1\n0 1 2\n0 2 3\n");
  ASSERT_TRUE(m);
  for (int i = 0; i < 4; i++) {
    EXPECT_NEAR(1, m->tangents[3 * i], 1e-5) << i;
    EXPECT_NEAR(0, m->tangents[3 * i + 1], 1e-5) << i;
  }
  model_free(m);
  // The same texture point at every corner: the tangent runs along the
  // longer edge, and is still unit length.
  m = read_text("QM1\n8 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 0 0\n0 3 0 0 0 1 0 0\n0 1 2\n");
  ASSERT_TRUE(m);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(0, m->tangents[3 * i], 1e-5);
    EXPECT_NEAR(1, m->tangents[3 * i + 1], 1e-5);
  }
  model_free(m);
}

TEST(ModelMesh, SkinningTurnsAndMovesByEachBone) {
  // Vertex 0 on bone 0, vertex 1 on bone 1, vertex 2 half and half.
  model* m = read_text(
      "QM2\n2 b\n8 1 1 1 1 3 1\n"
      "1 0 0 1 0 0 0 0 1 0\n0 1 0 0 1 0 1 0 0 1\n1 1 0 1 0 0 0 1 1 1\n0 1 2\n");
  ASSERT_TRUE(m);
  const float binds[6] = {0, 0, 0, 0, 0, 0};
  const float moved[6] = {0, 0, 0, 10, 0, 0};
  // Bone 0 turns a quarter about z (x -> y); bone 1 stays.
  const float rot[18] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  model_skin(m, binds, moved, rot, 2);
  EXPECT_NEAR(0, m->positions[0], 1e-6);
  EXPECT_NEAR(1, m->positions[1], 1e-6);
  EXPECT_NEAR(0, m->normals[0], 1e-6);
  EXPECT_NEAR(1, m->normals[1], 1e-6);
  EXPECT_NEAR(10, m->positions[3], 1e-6);
  EXPECT_NEAR(1, m->positions[4], 1e-6);
  // Half of (-1, 1, 0) and half of (11, 1, 0).
  EXPECT_NEAR(5, m->positions[6], 1e-5);
  EXPECT_NEAR(1, m->positions[7], 1e-5);
  // Posing again starts from the bind pose, not from the last pose.
  model_skin(m, binds, moved, rot, 2);
  EXPECT_NEAR(1, m->positions[1], 1e-6);
  // Another bone count leaves the mesh as it is.
  const float before = m->positions[6];
  model_skin(m, binds, binds, rot, 1);
  EXPECT_EQ(before, m->positions[6]);
  model_free(m);
}

TEST(ModelMesh, EnvironmentCoordinatesStayFinite) {
  struct row {
    float w[3];
    float u, v;
  } rows[] = {
      {{0, 1, 0}, 0.5f, 0.5f},
      {{0, 1.0000001f, 0}, 0.5f, 0.5f},
      {{0, -1, 0}, 0.5f, 0.5f},
      {{0, 0, 0}, 0.5f, 0.5f},
      {{1, 0, 0}, 0.75f, 0.5f},
      {{0, 0, -3}, 0.5f, 0.25f},
      {{0, -1, 0.001f}, 0.5f, 1.0f},
  };
  for (const row& r : rows) {
    float uv[2];
    model_env_uv(r.w, uv);
    EXPECT_TRUE(std::isfinite(uv[0]) && std::isfinite(uv[1]));
    EXPECT_NEAR(r.u, uv[0], 1e-3) << r.w[0] << " " << r.w[1] << " " << r.w[2];
    EXPECT_NEAR(r.v, uv[1], 1e-3) << r.w[0] << " " << r.w[1] << " " << r.w[2];
  }
  // A mesh looked at straight down its normal reflects vertically.
  model* m = read_text("QM1\n-1 1 1 1 1 3 1\n0 0 0 0 1 0 0 0\n0 0 0 0 1 0 0 0\n0 0 0 0 1 0 0 0\n0 1 2\n");
  ASSERT_TRUE(m);
  const float eye[3] = {0, 7, 0}, pos[3] = {0, 0, 0}, rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  model_env_coords(m, eye, pos, rot);
  for (int i = 0; i < 6; i++) EXPECT_NEAR(0.5f, m->uvs[i], 1e-5);
  model_free(m);
}

// Levels of detail, the level choice, the case-insensitive hit and the
// purge: the data index is built once per process, so in a child.
int level_checks() {
  const char* data = getenv("KV_HOME");
  if (!data) return 2;
  const std::string dir = data;
  // Generation 0 would make everything permanent.
  model_generation = 1;
  const std::string mesh = std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n";
  if (!write_file(dir + "/statue.qm", mesh) || !write_file(dir + "/statue_lod3.qm", mesh) ||
      !write_file(dir + "/statue_lod1.qm", mesh) || !write_file(dir + "/statue_lodx.qm", mesh) ||
      !write_file(dir + "/statue_lod2000.qm", mesh) || !write_file(dir + "/statue_lod-1.qm", "garbage"))
    return 3;
  // The level of distance 8 stored compressed.
  if (system(("gzip -n '" + dir + "/statue_lod3.qm'").c_str()) != 0) return 4;
  model* m = model_get("@statue.qm");
  if (!m) return 5;
  // Distances 2 and 8 in that order; 2^2000 is no distance, "x" no number,
  // and a level that does not read is left out.
  const model_mesh* l1 = m->next_lod;
  if (!l1 || l1->lod_distance != 2) return 6;
  const model_mesh* l3 = l1->next_lod;
  if (!l3 || l3->lod_distance != 8 || l3->next_lod) return 7;

  struct row {
    float distance, scale, bias;
    const model_mesh* want;
  } rows[] = {
      {0, 1, 0, m},     {1.9f, 1, 0, m},   {2, 1, 0, l1},     {7.9f, 1, 0, l1}, {8, 1, 0, l3},
      {100, 1, 0, l3},  {4, 2, 0, l3},     {3.9f, 2, 0, l1},  {0, 1, 50, l3},   {0, 1, 5, l1},
      {2.9f, 1, 5, l1}, {3, 1, 5, l3},     {1, 1, 2, l1},     {1e30f, 1e-6f, 0, l3},
  };
  camera_position[0] = camera_position[1] = camera_position[2] = 0;
  for (const row& r : rows) {
    model_lod_scale = r.scale;
    model_lod_bias = r.bias;
    const float position[3] = {0, 0, r.distance};
    if (model_choose_level(m, position) != r.want) {
      fprintf(stderr, "distance %g scale %g bias %g\n", r.distance, r.scale, r.bias);
      return 8;
    }
  }
  model_lod_scale = 1;
  model_lod_bias = 0;

  // Another spelling finds the cached model, with a warning.
  msg_log_clear();
  if (model_get("@STATUE.qm") != m) return 9;
  if (last_message() != "Warning: case mismatch on '@STATUE.qm'\n") return 10;
  if (model_cache.count != 1) return 11;

  // The purge frees what the current generation did not ask for.
  model* other = model_get("@statue_lod1.qm");
  if (!other || model_cache.count != 2) return 12;
  model_generation++;
  if (model_get("@statue.qm") != m) return 13;
  model_purge();
  if (model_cache.count != 1 || ((model**)model_cache.data)[0] != m) return 14;
  model_generation++;
  model_purge();
  if (model_cache.count != 0) return 15;
  // A file that is not there gives none, and no message.
  msg_log_clear();
  if (model_get("@nothing.qm") || msg_log.next != 0) return 16;
  return 0;
}

// The cache keys by the file a name resolves to: a link, a path and a
// data name of one file share one model; a damaged file named by many
// statues is read once in a generation. What the cache holds together is
// capped: a model past the room left is refused, and fits again once the
// purge has made room.
int file_key_checks() {
  const char* data = getenv("KV_HOME");
  if (!data) return 2;
  const std::string dir = data;
  model_generation = 1;
  const std::string mesh = std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n";
  if (!write_file(dir + "/good.qm", mesh) || !write_file(dir + "/damaged.qm", mesh + "8 1 1 1 1 5 0\n"))
    return 3;
  if (!write_file(dir + "/worse.qm", std::string("QM1\n8 1 1 1 1 4 1\n") + TRIANGLE_VERTS)) return 3;
  if (system(("cd '" + dir + "' && ln -s good.qm link.qm && ln -s worse.qm worse_link.qm").c_str()) != 0) return 4;
  model* m = model_get("@good.qm");
  if (!m || model_get("@link.qm") != m || model_get((dir + "/good.qm").c_str()) != m) return 5;
  if (model_cache.count != 1 || model_vertices_held() != 3) return 6;
  // A file whose last chunk is damaged keeps the chunks before it, and the
  // reason is logged once.
  const char* damaged[] = {"@damaged.qm", "@DAMAGED.qm", "@worse.qm", "@worse_link.qm", "@Worse.qm"};
  model* kept = nullptr;
  for (int k = 0; k < 100; k++) {
    model* got = model_get(damaged[k % 5]);
    if (k % 5 < 2 && (!got || (kept && got != kept))) return 7;
    if (k % 5 < 2) kept = got;
    if (k % 5 >= 2 && got) return 8;
  }
  if (log_lines_with("Bad model \"@damaged.qm\"") != 1 || log_lines_with("Bad model \"@worse.qm\"") != 1) return 9;
  // The failure lasts for its generation only.
  model_generation++;
  model_purge();
  if (model_get("@worse_link.qm") || log_lines_with("Bad model \"@worse_link.qm\"") != 1) return 10;

  // Files of the most vertices a model may have, each a file of its own:
  // as many as the room holds load, the next is refused.
  std::string big = "QM1\n8 1 1 1 1 " + std::to_string(CAP_MODEL_VERTICES) + " 0\n";
  for (int i = 0; i < CAP_MODEL_VERTICES; i++) big += "0 0 0 0 1 0 0 0\n";
  if (!write_file(dir + "/big0.qm", big) || system(("cd '" + dir + "' && gzip -n big0.qm").c_str()) != 0) return 11;
  const int fit = (int)((CAP_MODEL_VERTICES_HELD - model_vertices_held()) / CAP_MODEL_VERTICES);
  for (int i = 1; i <= fit; i++)
    if (system(("cd '" + dir + "' && cp big0.qm.gz big" + std::to_string(i) + ".qm.gz").c_str()) != 0) return 12;
  for (int i = 0; i < fit; i++)
    if (!model_get(("@big" + std::to_string(i) + ".qm").c_str())) return 13;
  const std::string last = "@big" + std::to_string(fit) + ".qm";
  if (model_get(last.c_str())) return 14;
  if (log_lines_with("Bad model \"" + last + "\": the models held would pass their cap") != 1) return 15;
  if (model_vertices_held() > CAP_MODEL_VERTICES_HELD) return 16;
  model_generation++;
  model_purge();
  if (model_vertices_held() != 0 || !model_get(last.c_str())) return 17;
  return 0;
}

TEST(ModelCache, OneModelPerFileFailuresOnceAndTheHeldCap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(file_key_checks()), ::testing::ExitedWithCode(0), "");
}

TEST(ModelCache, LevelsOfDetailTheLevelChoiceAndThePurge) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(level_checks()), ::testing::ExitedWithCode(0), "");
}

// Models read ahead on worker threads leave the model cache, its levels
// and its messages as the plain lookups make them: levels of detail (one
// damaged), a damaged model, the older form, a case mismatch, a missing
// file, and a file read ahead that nobody asks for.
int prepare_checks() {
  const char* data = getenv("KV_HOME");
  if (!data) return 2;
  const std::string dir = data;
  model_generation = 1;
  const std::string mesh = std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 2\n";
  const std::string other = std::string("QM1\n4 1 0.5 1 1 3 1\n") + TRIANGLE_VERTS + "2 1 0\n";
  if (!write_file(dir + "/ahead.qm", mesh) || !write_file(dir + "/ahead_lod1.qm", other) ||
      !write_file(dir + "/ahead_lod2.qm", mesh + other) || !write_file(dir + "/ahead_lod3.qm", "QM1\n") ||
      !write_file(dir + "/ahead_bad.qm", std::string("QM1\n8 1 1 1 1 3 1\n") + TRIANGLE_VERTS + "0 1 7\n") ||
      !write_file(dir + "/ahead_old.qm", std::string("3 1\n") + TRIANGLE_VERTS + "0 1 2\n") ||
      !write_file(dir + "/ahead_extra.qm", other))
    return 3;
  const std::vector<std::string> asked = {"@ahead.qm",     "@ahead_bad.qm", "@AHEAD.qm",
                                          "@ahead_old.qm", "@ahead_none.qm", "@ahead.qm"};
  std::vector<std::string> listed = asked;
  listed.push_back("@ahead_extra.qm");
  struct outcome {
    std::vector<std::string> models, messages, cached;
    int read_ahead;
  };
  // A model as text: each level's distance and each mesh's arrays.
  auto describe = [](const model* m) {
    std::string d;
    for (const model_mesh* level = m; level; level = level->next_lod) {
      d += "level " + std::to_string(level->lod_distance) + (level->any_env_mapped ? " env" : "") + "\n";
      for (const model_mesh* k = level; k; k = k->next) {
        d.append((const char*)k->positions, 3 * sizeof(float) * k->vertex_count);
        d.append((const char*)k->tangents, 3 * sizeof(float) * k->vertex_count);
        d.append((const char*)k->triangles, 3 * sizeof(int32_t) * k->triangle_count);
        d += std::to_string(k->shininess) + "\n";
      }
    }
    return d;
  };
  auto run = [&](bool read_ahead) {
    outcome o;
    msg_log_clear();
    std::vector<const char*> names;
    for (const std::string& n : listed) names.push_back(n.c_str());
    model_prepared ahead;
    if (read_ahead) model_prepare(&ahead, names.data(), (int)names.size());
    o.read_ahead = 0;
    for (const model_prepared_file& f : ahead.files) o.read_ahead += f.parsed != nullptr;
    for (const std::string& n : asked) {
      const model* m = model_get_prepared(read_ahead ? &ahead : nullptr, n.c_str());
      o.models.push_back(n + (m ? "\n" + describe(m) : std::string(" none")));
    }
    model_drop_prepared(&ahead);
    for (int i = 0; i < msg_log.next; i++) o.messages.push_back(msg_log.lines[i]);
    for (int i = 0; i < model_cache.count; i++) o.cached.push_back(((model**)model_cache.data)[i]->name);
    model_generation++;
    model_purge();
    return o;
  };
  const outcome plain = run(false);
  if (model_cache.count != 0) return 4;
  const outcome read_ahead = run(true);
  if (plain.models != read_ahead.models) return 5;
  if (plain.messages != read_ahead.messages) return 6;
  if (plain.cached != read_ahead.cached || plain.cached.size() != 2) return 7;
  // On screen only the case mismatch; the damaged model and level in the
  // log, once for each run.
  if (plain.messages.size() != 1) return 8;
  if (log_lines_with("Bad model \"@ahead_bad.qm\"") != 2 || log_lines_with("Bad model \"@ahead_lod3.qm\"") != 2)
    return 10;
  // ahead.qm with two of its levels, the other spelling (the data index
  // finds it), the older form and the extra one.
  if (read_ahead.read_ahead != 6) return 9;
  return 0;
}

TEST(ModelCache, ModelsReadAheadChangeNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(prepare_checks()), ::testing::ExitedWithCode(0), "");
}

// Every model file the bike table names reads from the starter data, and
// the rider is skinned with the nine bones.
int starter_checks() {
  for (const bike_model& b : bike_model_table)
    for (int f : {BIKE_FILE_FRAME_MODEL, BIKE_FILE_FORK_UPPER_MODEL, BIKE_FILE_FORK_LOWER_MODEL,
                  BIKE_FILE_SWINGARM_MODEL, BIKE_FILE_FRONT_WHEEL_MODEL, BIKE_FILE_REAR_WHEEL_MODEL,
                  BIKE_FILE_HEAD_MODEL, BIKE_FILE_RIDER_BODY_MODEL, BIKE_FILE_RIDER_BODY_FP_MODEL,
                  BIKE_FILE_SIDE_PLATES_MODEL, BIKE_FILE_FRONT_PLATE_MODEL, BIKE_FILE_RIDER_PLATE_MODEL}) {
      model* m = model_get(b.part_files[f]);
      if (!m) {
        fprintf(stderr, "%s\n", b.part_files[f]);
        return 2;
      }
      for (const model_mesh* level = m; level; level = level->next_lod)
        for (const model_mesh* mesh = level; mesh; mesh = mesh->next)
          if (mesh->vertex_count == 0 || mesh->triangle_count == 0) return 3;
    }
  model* rider = model_get("@rider_body.qm");
  if (rider->bone_count != 9 || !rider->next_lod || rider->next_lod->bone_count != 9) return 4;
  if (model_get("@rider_plate.qm")->bone_count != 9) return 5;
  // Every part but the plates comes with levels at 16, 32 and 128 ft, each
  // with fewer triangles than the one before and the same materials and
  // bones.
  for (const bike_model& b : bike_model_table)
    for (int f : {BIKE_FILE_FRAME_MODEL, BIKE_FILE_FORK_UPPER_MODEL, BIKE_FILE_FORK_LOWER_MODEL,
                  BIKE_FILE_SWINGARM_MODEL, BIKE_FILE_FRONT_WHEEL_MODEL, BIKE_FILE_REAR_WHEEL_MODEL,
                  BIKE_FILE_HEAD_MODEL, BIKE_FILE_RIDER_BODY_MODEL}) {
      const model* m = model_get(b.part_files[f]);
      const float distances[3] = {16, 32, 128};
      const model_mesh* finer = m;
      const model_mesh* level = m->next_lod;
      for (float distance : distances) {
        if (!level || level->lod_distance != distance) {
          fprintf(stderr, "%s: no level at %g\n", b.part_files[f], distance);
          return 6;
        }
        int finer_tris = 0, tris = 0;
        const model_mesh *a = finer, *c = level;
        for (; a && c; a = a->next, c = c->next) {
          if (a->env_mapped != c->env_mapped || a->shininess != c->shininess || a->bone_count != c->bone_count)
            return 17;
          finer_tris += a->triangle_count;
          tris += c->triangle_count;
        }
        if (a || c || !(tris < finer_tris)) return 18;
        finer = level;
        level = level->next_lod;
      }
      if (level) return 19;
    }
  if (!model_has_envmap(model_get("@crf250_frame.qm"))) return 7;
  // The T-pose: the hands are out along x at shoulder height, the feet
  // straight below the hips.
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
  for (int i = 0; i < rider->vertex_count; i++)
    for (int k = 0; k < 3; k++) {
      lo[k] = std::fmin(lo[k], rider->positions[3 * i + k]);
      hi[k] = std::fmax(hi[k], rider->positions[3 * i + k]);
    }
  const float reach = rider_skeleton_points[0][0] - 1.15f;  // left hand
  if (std::fabs(lo[0] - reach) > 0.3f || std::fabs(hi[0] + reach) > 0.3f) return 8;
  const float feet = rider_skeleton_points[4][1] - 1.701f;
  if (std::fabs(lo[1] - feet) > 0.3f) return 9;
  return 0;
}

TEST(ModelStarterData, EveryPartModelOfTheTableReads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* old = getenv("KV_HOME");
  std::string saved = old ? old : "";
  setenv("KV_HOME", GRAVELRUN_GAME_DIR, 1);
  EXPECT_EXIT(exit(starter_checks()), ::testing::ExitedWithCode(0), "");
  if (old) setenv("KV_HOME", saved.c_str(), 1);
}

}  // namespace
