// Search folders, the data index over loose files and ".saf" members, the
// base-archive check and renaming. The folder list and the index are built
// once per process, so every test that builds them runs in a re-executed
// child with its own environment.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/caps.h"
#include "core/ripemd160.h"
#include "core/vfs.h"
#include "core/vfs_internal.h"
#include "tests/test_files.h"

namespace {

// Failures inside a child go to stderr, which the parent shows.
#define CHILD_EXPECT(cond)                                               \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      _exit(1);                                                          \
    }                                                                    \
  } while (0)
#define CHILD_EXPECT_STR(actual, expected)                                                                       \
  do {                                                                                                           \
    const char* a_ = (actual);                                                                                   \
    std::string e_ = (expected);                                                                                 \
    if (!a_ || e_ != a_) {                                                                                       \
      fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, #actual, a_ ? a_ : "(none)", \
              e_.c_str());                                                                                       \
      _exit(1);                                                                                                  \
    }                                                                                                            \
  } while (0)

std::string tmp_root() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return t ? t : "/tmp";
}

int sh(const std::string& script) { return system(script.c_str()); }

// A fresh folder for one test; the re-executed child makes it again the
// same way.
std::string fresh_dir(const std::string& name) {
  std::string d = tmp_root() + "/vfs_index_" + name;
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell script from a file, so that printf formats need no quoting
// beyond the script's own.
void run_script(const std::string& folder, const std::string& script) {
  write_file(folder + "/make.sh", script);
  ASSERT_EQ(sh("cd '" + folder + "' && sh make.sh && rm make.sh"), 0) << script;
}

std::string openssl_rmd160(const std::string& command_producing_bytes) {
  std::string cmd = command_producing_bytes + " | openssl dgst -rmd160 -r";
  FILE* p = popen(cmd.c_str(), "r");
  char hex[64] = {0};
  if (p) {
    if (fscanf(p, "%40s", hex) != 1) hex[0] = 0;
    pclose(p);
  }
  return hex;
}

void set_env(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// Death tests in the re-executing style, so a child never inherits a
// folder list or an index built earlier in the same process.
class VfsChild : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

const vfs_entry* index_entries() { return (const vfs_entry*)vfs_index.data; }

}  // namespace

TEST(VfsJoin, TurnsBackslashesAndCollapsesSlashRuns) {
  struct {
    const char* a;
    const char* b;
    const char* expected;
  } cases[] = {
      {"/data\\", "/", "/data/"},
      {"C:\\games\\kv", "\\x//y", "C:/games/kv/x/y"},
      {"a///", "///b", "a/b"},
      {"", "", ""},
      {"//", "", "/"},
      {"plain", "name", "plainname"},
  };
  for (auto& c : cases) {
    char* joined = vfs_join(c.a, c.b);
    ASSERT_NE(joined, nullptr);
    EXPECT_STREQ(joined, c.expected) << c.a << " + " << c.b;
    free(joined);
  }
  EXPECT_EQ(vfs_join(nullptr, "x"), nullptr);
  EXPECT_EQ(vfs_join("x", nullptr), nullptr);
}

TEST(VfsSafeName, AcceptsOnlyRelativeDataNames) {
  std::string longest(511, 'n'), too_long(512, 'n');
  struct {
    std::string name;
    int expected;
  } cases[] = {
      {"rabbithill/terrain.hf", 1}, {"a..b/c", 1}, {"./x", 1},  {"...", 1},    {longest, 1}, {"", 0},     {too_long, 0},
      {"/etc/passwd", 0},           {"..", 0},     {"../x", 0}, {"a/../x", 0}, {"a/..", 0},  {"a\\b", 0}, {"c:x", 0},
  };
  for (auto& c : cases) EXPECT_EQ(vfs_safe_name(c.name.c_str()), c.expected) << "\"" << c.name << "\"";
  EXPECT_EQ(vfs_safe_name(nullptr), 0);
}

TEST(VfsMakeDirs, CreatesFoldersUpToTheLastSlashAndRefusesOverlongPaths) {
  std::string root = fresh_dir("make_dirs");
  vfs_make_dirs((root + "/a//b/c/file").c_str());
  EXPECT_TRUE(std::filesystem::is_directory(root + "/a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(root + "/a/b/c/file"));

  // 1024 characters: nothing at all is created, not even the first level.
  std::string long_path = root + "/long/";
  long_path += std::string(1024 - long_path.size() - 2, 'x') + "/f";
  ASSERT_EQ(long_path.size(), 1024u);
  vfs_make_dirs(long_path.c_str());
  EXPECT_FALSE(std::filesystem::exists(root + "/long"));
}

TEST(VfsDigestHead, MatchesOpensslOverTheFirstMebibyte) {
  std::string root = fresh_dir("digest");
  std::string small = root + "/small", big = root + "/big";
  ASSERT_EQ(sh("head -c 1000 /dev/urandom > '" + small + "' && head -c 1049353 /dev/urandom > '" + big + "'"), 0);
  struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {small, openssl_rmd160("cat '" + small + "'")},
      {big, openssl_rmd160("head -c 1048576 '" + big + "'")},
  };
  for (auto& c : cases) {
    ASSERT_EQ(c.expected.size(), 40u);
    unsigned char digest[20];
    ASSERT_EQ(vfs_digest_head(c.path.c_str(), digest), 1);
    char hex[41];
    ripemd160_to_hex(digest, hex);
    EXPECT_EQ(hex, c.expected) << c.path;
  }
  unsigned char digest[20];
  EXPECT_EQ(vfs_digest_head((root + "/missing").c_str(), digest), 0);
  EXPECT_EQ(vfs_digest_head(root.c_str(), digest), 0);  // a folder is no file
}

TEST_F(VfsChild, SearchFoldersFromTheEnvironment) {
  std::string exe_folder = std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/";
  struct {
    const char* xdg;
    const char* home;
    const char* kv;
    std::vector<std::string> expected;
  } cases[] = {
      {"/abs/xdg", "/h", "/data\\", {"/abs/xdg/Gravelrun/", "/data/"}},
      {"rel/xdg", "/h", "/data", {"/h/.local/share/Gravelrun/", "/data/"}},
      {"", "/h/", "/d//e/", {"/h/.local/share/Gravelrun/", "/d/e/"}},
      {nullptr, nullptr, "C:\\kv\\", {"C:/kv/"}},
      {nullptr, "", "kv", {"kv/"}},
      {"/x", nullptr, nullptr, {"/x/Gravelrun/", exe_folder}},
      {"/x", nullptr, "", {"/x/Gravelrun/", exe_folder}},
  };
  for (auto& c : cases) {
    auto child = [&] {
      set_env("XDG_DATA_HOME", c.xdg);
      set_env("HOME", c.home);
      set_env("KV_HOME", c.kv);
      CHILD_EXPECT(vfs_search_dir_count() == (int)c.expected.size());
      for (size_t i = 0; i < c.expected.size(); i++) CHILD_EXPECT_STR(vfs_search_dir((int)i), c.expected[i]);
      CHILD_EXPECT(vfs_search_dir((int)c.expected.size()) == nullptr);
      CHILD_EXPECT(vfs_search_dir(-1) == nullptr);
      _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "")
        << "XDG_DATA_HOME=" << (c.xdg ? c.xdg : "(unset)") << " HOME=" << (c.home ? c.home : "(unset)")
        << " KV_HOME=" << (c.kv ? c.kv : "(unset)");
  }
}

// The data folder is read only: a write that cannot go to the home folder
// fails instead of landing among the data (an installed folder, scanned
// whole at the next start).
TEST_F(VfsChild, WritesLandInTheHomeFolderOnly) {
  std::string root = fresh_dir("writes");
  std::string data = root + "/data/";
  std::filesystem::create_directories(data);
  write_file(root + "/not-a-folder", "x");
  write_file(data + "old.txt", "data");
  struct {
    std::string xdg;     // empty: unset, and HOME empty too
    std::string landed;  // the file the write makes, or empty when it fails
  } cases[] = {
      {"", ""},                          // no home folder at all
      {root + "/not-a-folder", ""},      // a home folder that cannot be made
      {root + "/xdg", root + "/xdg/Gravelrun/sub/new.txt"},
  };
  for (auto& c : cases) {
    auto child = [&] {
      set_env("XDG_DATA_HOME", c.xdg.empty() ? nullptr : c.xdg.c_str());
      set_env("HOME", c.xdg.empty() ? "" : nullptr);
      set_env("KV_HOME", data.c_str());
      CHILD_EXPECT((vfs_home_dir() != nullptr) == !c.xdg.empty());
      stream* s = vfs_open("@sub/new.txt", "wb");
      CHILD_EXPECT((s != nullptr) == !c.landed.empty());
      if (s) {
        CHILD_EXPECT(vfs_puts(s, "saved") >= 0);
        CHILD_EXPECT(vfs_close_checked(s) == 1);
        CHILD_EXPECT(read_file(c.landed) == "saved");
      }
      CHILD_EXPECT(vfs_rename("@old.txt", "@renamed.txt") == 0);
      CHILD_EXPECT(vfs_remove("@old.txt") == 0);
      CHILD_EXPECT(vfs_find_game_data() == 0);  // no archive here; the log must not land in the data either
      int entries = 0;
      for (auto& e : std::filesystem::recursive_directory_iterator(data)) entries += e.exists();
      CHILD_EXPECT(entries == 1);
      CHILD_EXPECT(read_file(data + "old.txt") == "data");
      _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << "XDG_DATA_HOME=" << c.xdg;
  }
}

namespace {

struct member {
  std::string name;
  int offset;
  int size;
};

struct archive_case {
  const char* file;
  const char* script;  // shell commands writing the archive to "$F"
  std::vector<member> members;
};

// Archives written by printf; offsets are counted by hand from the header
// bytes. The ordinal of an archive is its place among the ".saf" names.
const archive_case archive_cases[] = {
    {"a01.saf", "printf '12 hello\\n-\\nhello world!' > \"$F\"", {{"hello", 11, 12}}},
    {"a02.saf",
     "printf '3\\tsub//deep///x\\n  +2 two\\n0 empty\\n-\\nabcXY' > \"$F\"",
     {{"empty", 40, 0}, {"sub/deep/x", 35, 3}, {"two", 38, 2}}},
    {"a03.saf", "printf '1 cr\\r\\n-\\nZ' > \"$F\"", {{"cr\r", 8, 1}}},
    // A line of exactly 1023 bytes with its line feed still belongs to the header.
    {"a04.saf", "printf '5 %01020d\\n-\\nabcde' 0 > \"$F\"", {{std::string(1020, '0'), 1025, 5}}},
    {"a05.saf", "printf '2 dup\\n-\\nab' > \"$F\"", {{"dup", 8, 2}}},
    {"b01.saf", "printf '12 hello\\nhello world!' > \"$F\"", {}},  // no end line
    {"b02.saf", "printf 'abc\\n-\\n' > \"$F\"", {}},
    {"b03.saf", "printf '%s\\n' '-5 neg' - > \"$F\"; printf 12345 >> \"$F\"", {}},
    {"b04.saf", "printf '100 big\\n-\\n0123456789' > \"$F\"", {}},  // past the end
    {"b05.saf", "printf '5\\n-\\nabcde' > \"$F\"", {}},             // no separator
    {"b06.saf", "printf '99999999999999999999 x\\n-\\n' > \"$F\"", {}},
    {"b07.saf", "printf '5 %01021d\\n-\\nabcde' 0 > \"$F\"", {}},  // 1024-byte line
    {"b08.saf", "printf '1 a\\000b\\n-\\nQ' > \"$F\"", {}},
    {"b09.saf", "printf '1 q\\n-' > \"$F\"", {}},
    {"b10.saf", "printf '2 p\\n2 q\\n-\\nabc' > \"$F\"", {}},  // the second member runs past
    {"b11.saf", "printf '' > \"$F\"", {}},
    {"c01.SAF", "printf '1 upper\\n-\\nU' > \"$F\"", {}},  // not an archive name
    {"sub/d01.saf", "printf '1 inner\\n-\\nI' > \"$F\"", {{"inner", 10, 1}}},
};

}  // namespace

TEST_F(VfsChild, IndexHoldsLooseFilesAndArchiveMembers) {
  std::string root = fresh_dir("index");
  std::string home = root + "/xdg/Gravelrun/", data = root + "/data/";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(data + "sub");
  for (auto& c : archive_cases) run_script(data, std::string("F='") + c.file + "'\n" + c.script + "\n");
  write_file(home + "dup", "home");
  write_file(data + "dup", "data!");
  write_file(data + "track/desc", "Track\n");
  write_file(data + "Track/DESC", "Other\n");
  write_file(data + "sub/Mixed.png", "x");

  auto child = [&] {
    set_env("XDG_DATA_HOME", (root + "/xdg").c_str());
    set_env("KV_HOME", (root + "/data").c_str());
    CHILD_EXPECT(vfs_build_index() == 1);
    CHILD_EXPECT(vfs_build_index() == 1);
    const int folders = 2;
    CHILD_EXPECT(vfs_search_dir_count() == folders);
    const vfs_entry* e = index_entries();
    int count = vfs_index.count;

    // Sorted by name, then source.
    for (int i = 1; i < count; i++) {
      int c = strcmp(e[i - 1].name, e[i].name);
      CHILD_EXPECT(c < 0 || (c == 0 && e[i - 1].source < e[i].source));
    }

    // Each archive: its file is a loose entry, and exactly the members
    // expected, with the source of its ordinal.
    int ordinal = 0;
    for (auto& c : archive_cases) {
      std::string path = data + c.file;
      int loose = 0;
      std::vector<member> found;
      int source = -1;
      for (int i = 0; i < count; i++) {
        if (path != e[i].path) continue;
        if (!e[i].owns_name) {
          loose++;
          CHILD_EXPECT_STR(e[i].name, c.file);
          CHILD_EXPECT(e[i].source == 1 && e[i].offset == 0);
          CHILD_EXPECT(e[i].size == (int)std::filesystem::file_size(path));
        } else {
          found.push_back({e[i].name, e[i].offset, e[i].size});
          source = e[i].source;
        }
      }
      CHILD_EXPECT(loose == 1);
      if (found.size() != c.members.size()) {
        fprintf(stderr, "%s: %zu members, expected %zu\n", c.file, found.size(), c.members.size());
        _exit(1);
      }
      for (size_t m = 0; m < found.size(); m++) {
        if (found[m].name != c.members[m].name || found[m].offset != c.members[m].offset ||
            found[m].size != c.members[m].size) {
          fprintf(stderr, "%s: member %s at %d size %d\n", c.file, found[m].name.c_str(), found[m].offset,
                  found[m].size);
          _exit(1);
        }
        // The offset really is where the member's bytes start.
        std::string bytes = read_file(path);
        CHILD_EXPECT(found[m].offset + found[m].size <= (int)bytes.size());
      }
      if (!found.empty()) CHILD_EXPECT(source == folders + ordinal);
      if (strcmp(c.file + strlen(c.file) - 4, ".saf") == 0) ordinal++;
    }
    std::string a01 = read_file(data + "a01.saf"), a02 = read_file(data + "a02.saf");
    CHILD_EXPECT(a01.substr(11, 12) == "hello world!");
    CHILD_EXPECT(a02.substr(38, 2) == "XY");

    // "dup": the home folder's loose file first, then the data folder's,
    // then the member; the name list holds it once.
    std::vector<int> dup_sources;
    for (int i = 0; i < count; i++)
      if (strcmp(e[i].name, "dup") == 0) dup_sources.push_back(e[i].source);
    CHILD_EXPECT((dup_sources == std::vector<int>{0, 1, folders + 4}));
    for (int i = 0; i < count; i++) {
      if (strcmp(e[i].name, "dup") != 0 || e[i].source != 0) continue;
      CHILD_EXPECT_STR(e[i].path, home + "dup");
      CHILD_EXPECT(e[i].name == e[i].path + home.size());
      CHILD_EXPECT(e[i].size == 4);
    }

    // Distinct names, strictly increasing, covering the index.
    const char* const* names = vfs_file_names();
    CHILD_EXPECT(names == vfs_unique_names);
    int n = 0, dups = 0, track = 0;
    for (; names[n]; n++) {
      if (n > 0) CHILD_EXPECT(strcmp(names[n - 1], names[n]) < 0);
      dups += strcmp(names[n], "dup") == 0;
      track += strcmp(names[n], "track/desc") == 0;
    }
    CHILD_EXPECT(dups == 1 && track == 1);
    int distinct = count > 0;
    for (int i = 1; i < count; i++) distinct += strcmp(e[i - 1].name, e[i].name) != 0;
    CHILD_EXPECT(n == distinct);

    // The index's own spelling of a name, whatever its letter case: the
    // first of the sorted names that matches, as a walk over them finds it.
    for (const char* asked : {"dup", "DUP", "track/desc", "TRACK/Desc", "sub/mixed.PNG", "sub/mixed", "nothing"}) {
      const char* walked = nullptr;
      for (int k = 0; names[k] && !walked; k++)
        if (strcasecmp(names[k], asked) == 0) walked = names[k];
      const char* spelled = vfs_index_spelling(asked);
      CHILD_EXPECT(walked ? spelled && strcmp(spelled, walked) == 0 : spelled == nullptr);
    }
    CHILD_EXPECT_STR(vfs_index_spelling("track/DESC"), "Track/DESC");
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Links are followed as the folder status reads them, into folders too;
// a folder reached a second time (a cycle, or the same folder under two
// names) is scanned once, under the first name in name order.
TEST_F(VfsChild, ScanFollowsLinksAndEntersEachFolderOnce) {
  std::string root = fresh_dir("links");
  std::string data = root + "/data/";
  write_file(data + "real/file.txt", "abc");
  write_file(root + "/outside/far.txt", "12345");
  std::string script =
      "ln -s . loop && ln -s .. up && ln -s ../real real/back && ln -s real/file.txt linkfile && "
      "ln -s ../outside outer && ln -s nowhere dangling && ln -s /dev/null devnull && mkfifo fifo";
  ASSERT_EQ(sh("cd '" + data + "' && " + script), 0);

  auto child = [&] {
    set_env("XDG_DATA_HOME", (root + "/xdg").c_str());
    set_env("KV_HOME", data.c_str());
    const char* const* names = vfs_file_names();
    std::vector<std::string> got;
    for (int i = 0; names[i]; i++) got.push_back(names[i]);
    if (got != std::vector<std::string>{"linkfile", "outer/far.txt", "real/file.txt"}) {
      for (auto& g : got) fprintf(stderr, "name: %s\n", g.c_str());
      _exit(1);
    }
    const vfs_entry* e = index_entries();
    CHILD_EXPECT(vfs_index.count == 3 && e[0].size == 3 && e[1].size == 5 && e[2].size == 3);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// An archive of `count` one-byte members named m000000, m000001, ...
// whose bytes are the last digit of their number.
std::string numbered_archive(int count) {
  std::string header, body;
  char line[32];
  for (int i = 0; i < count; i++) {
    snprintf(line, sizeof line, "1 m%06d\n", i);
    header += line;
    body += (char)('0' + i % 10);
  }
  return header + "-\n" + body;
}

std::string log_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A link in the data folder to a large tree (this test's own, so that what
// it finds does not depend on the machine): more folders than a scan
// enters, an archive of more members than the index holds, links to the
// kernel's trees and a cycle. The scan keeps out of /proc, /sys and /dev,
// stops at its caps with a line in the log, the archives found add no more
// than the index's room, and the data set beside the link is still taken.
TEST_F(VfsChild, ScanOfALinkToALargeTreeIsBounded) {
  std::string root = fresh_dir("root_link");
  std::string data = root + "/data/", tree = root + "/tree/";
  write_file(data + "desc", "Track\n");
  write_file(data + "zz/terrain.hf", "12345");
  write_file(tree + "a/many.saf", numbered_archive(CAP_ARCHIVE_MEMBERS + 100));
  for (int i = 0; i < CAP_SCAN_FOLDERS + 50; i++) write_file(tree + "f/" + std::to_string(i) + "/x", "x");
  ASSERT_EQ(sh("cd '" + tree + "' && ln -s /proc proc && ln -s /sys sys && ln -s /dev dev && ln -s . loop"), 0);
  ASSERT_EQ(sh("cd '" + data + "' && ln -s ../tree everything && ln -s . loop && ln -s ../.. zz/up"), 0);

  auto child = [&] {
    set_env("XDG_DATA_HOME", (root + "/xdg").c_str());
    set_env("KV_HOME", data.c_str());
    std::string log = root + "/log.txt";
    set_env("NORL_LOGFILE", log.c_str());
    const char* const* names = vfs_file_names();
    int desc = 0, terrain = 0, count = 0, members = 0;
    for (int i = 0; names[i]; i++, count++) {
      std::string n = names[i];
      desc += n == "desc";
      terrain += n == "zz/terrain.hf";
      members += n.compare(0, 1, "m") == 0;
      for (const char* kernel : {"everything/proc/", "everything/sys/", "everything/dev/"})
        CHILD_EXPECT(n.compare(0, strlen(kernel), kernel) != 0);
      CHILD_EXPECT(n.compare(0, 5, "loop/") != 0);
    }
    CHILD_EXPECT(desc == 1 && terrain == 1);
    CHILD_EXPECT(vfs_index.count == CAP_ARCHIVE_MEMBERS && count > 100);
    CHILD_EXPECT(members > 0 && members < CAP_ARCHIVE_MEMBERS);
    const std::string text = log_of(log);
    CHILD_EXPECT(text.find("scan stopped at 4096 folders and 65536 entries") != std::string::npos);
    CHILD_EXPECT(text.find("members left out of the full data index") != std::string::npos);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// Loose files and archive members count together under one cap: an
// archive past the room left keeps its first members, at their offsets,
// and the rest (and later archives) make no entries. Opens find a kept
// member in any letter case, and a missing name finds nothing.
TEST_F(VfsChild, IndexCapCoversLooseFilesAndArchiveMembers) {
  std::string root = fresh_dir("index_cap");
  std::string data = root + "/data/";
  for (int i = 0; i < 10; i++) write_file(data + "loose" + std::to_string(i), "loose");
  write_file(data + "big.saf", numbered_archive(CAP_ARCHIVE_MEMBERS + 100));
  write_file(data + "later.saf", "5 later\n-\nlater");

  auto child = [&] {
    set_env("XDG_DATA_HOME", (root + "/xdg").c_str());
    set_env("KV_HOME", data.c_str());
    std::string log = root + "/log.txt";
    set_env("NORL_LOGFILE", log.c_str());
    CHILD_EXPECT(vfs_build_index() == 1);
    CHILD_EXPECT(vfs_index.count == CAP_ARCHIVE_MEMBERS);
    const int kept = CAP_ARCHIVE_MEMBERS - 12;  // the loose files and both archives' own entries
    auto member = [](int i) {
      char name[32];
      snprintf(name, sizeof name, "@M%06d", i);  // other letter case
      return std::string(name);
    };
    for (int i : {0, 1, 9, kept - 1}) {
      stream* s = vfs_open(member(i).c_str(), "rb");
      CHILD_EXPECT(s != nullptr);
      CHILD_EXPECT(vfs_getc(s) == '0' + i % 10 && vfs_getc(s) == -1);
      vfs_close(s);
    }
    for (std::string gone : {member(kept), member(CAP_ARCHIVE_MEMBERS + 99), std::string("@later")})
      CHILD_EXPECT(vfs_open(gone.c_str(), "rb") == nullptr);
    const std::string text = log_of(log);
    CHILD_EXPECT(text.find("Data index full at 65536 entries") != std::string::npos);
    const std::string left_out = std::to_string(CAP_ARCHIVE_MEMBERS + 100 - kept) + " members left out";
    CHILD_EXPECT(text.find(data + "big.saf\": " + left_out) != std::string::npos);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A home folder of more files than the index holds (empty ones, under a
// folder of their own) takes no room from the game's data: the data
// folder's loose files and its archive's members are all indexed and open,
// and the index is cut in what the home folder adds, with the line in the
// log naming a home folder's file.
TEST_F(VfsChild, AFullHomeFolderLeavesTheGameDataIndexed) {
  std::string root = fresh_dir("full_home");
  std::string data = root + "/data/", home = root + "/xdg/Gravelrun/";
  write_file(data + "rabbithill/terrain.hf", "12345");
  write_file(data + "zzzz.saf", "4 rabbithill/statues\n-\nabcd");
  write_file(home + "mine.txt", "home");
  std::filesystem::create_directories(home + "junk");
  for (int i = 0; i < CAP_ARCHIVE_MEMBERS + 100; i++) {
    const std::string junk = home + "junk/" + std::to_string(i);
    const int fd = open(junk.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << junk;
    close(fd);
  }
  auto child = [&] {
    set_env("XDG_DATA_HOME", (root + "/xdg").c_str());
    set_env("KV_HOME", data.c_str());
    std::string log = root + "/log.txt";
    set_env("NORL_LOGFILE", log.c_str());
    CHILD_EXPECT(vfs_build_index() == 1);
    CHILD_EXPECT(vfs_index.count == CAP_ARCHIVE_MEMBERS);
    for (const char* name : {"@rabbithill/terrain.hf", "@rabbithill/statues", "@zzzz.saf"}) {
      stream* s = vfs_open(name, "rb");
      CHILD_EXPECT(s != nullptr);
      vfs_close(s);
    }
    int data_entries = 0;
    for (int i = 0; i < vfs_index.count; i++) data_entries += index_entries()[i].source != 0;
    CHILD_EXPECT(data_entries == 3);  // the two loose files and the member
    const std::string text = log_of(log);
    CHILD_EXPECT(text.find("Data index full at 65536 entries: \"" + home) != std::string::npos);
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// An archive whose header is as long as its cap and a byte longer: empty
// members of long names, then a member of four bytes and the header's end
// at the cap. At the cap the member opens; a byte past it the archive is
// left out, with one line in the log, and its header is read no further.
TEST_F(VfsChild, ArchiveHeadersAreReadUpToTheirByteCap) {
  const std::string tail = "4 real\n-\n";
  for (int64_t size : {(int64_t)CAP_ARCHIVE_HEADER_BYTES, (int64_t)CAP_ARCHIVE_HEADER_BYTES + 1}) {
    SCOPED_TRACE(size);
    std::string root = fresh_dir("header_cap" + std::to_string(size)), data = root + "/data/";
    std::string header;
    header.reserve((size_t)size);
    for (int64_t left = size - (int64_t)tail.size(); left > 0;) {
      int64_t k = std::min<int64_t>(left, 1000);
      if (left - k > 0 && left - k < 4) k -= 4;
      header += "0 " + std::string((size_t)k - 3, 'p') + "\n";
      left -= k;
    }
    write_file(data + "pack.saf", header + tail + "abcd");
    auto child = [&] {
      set_env("XDG_DATA_HOME", (root + "/xdg").c_str());
      set_env("KV_HOME", data.c_str());
      std::string log = root + "/log.txt";
      set_env("NORL_LOGFILE", log.c_str());
      CHILD_EXPECT(vfs_build_index() == 1);
      const bool past = size > CAP_ARCHIVE_HEADER_BYTES;
      stream* s = vfs_open("@real", "rb");
      CHILD_EXPECT((s != nullptr) == !past);
      if (s) {
        char got[8] = {};
        CHILD_EXPECT(vfs_read(s, got, sizeof got) == 4 && strcmp(got, "abcd") == 0);
        vfs_close(s);
      }
      const std::string text = log_of(log);
      const std::string told = data + "pack.saf\": its header runs past " + std::to_string(CAP_ARCHIVE_HEADER_BYTES);
      CHILD_EXPECT((text.find(told) != std::string::npos) == past);
      _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
}

TEST(VfsBaseArchive, StarterArchiveIsShortAndItsDigestIsTheExpectedOne) {
  std::string starter = std::string(GRAVELRUN_GAME_DIR) + "/" + BASE_ARCHIVE_NAME;
  ASSERT_TRUE(std::filesystem::is_regular_file(starter));
  EXPECT_LT(std::filesystem::file_size(starter), 1048576u);
  EXPECT_EQ(openssl_rmd160("cat '" + starter + "'"), BASE_ARCHIVE_DIGEST);
}

TEST_F(VfsChild, FindGameDataChecksEveryFolderAndChoosesTheLog) {
  std::string starter = std::string(GRAVELRUN_GAME_DIR) + "/" + BASE_ARCHIVE_NAME;
  enum { STARTER, APPENDED, FLIPPED, FIFO, FOLDER, NONE };
  struct {
    const char* where;  // "home" or "data"
    int content;
    int expected;
  } cases[] = {
      {"data", STARTER, 1}, {"home", STARTER, 1}, {"data", APPENDED, 0}, {"data", FLIPPED, 0},
      {"data", FIFO, 0},    {"data", FOLDER, 0},  {"data", NONE, 0},
  };
  int n = 0;
  for (auto& c : cases) {
    std::string root = fresh_dir("game_data_" + std::to_string(n++));
    std::string home = root + "/xdg/Gravelrun/", data = root + "/data/";
    std::filesystem::create_directories(data);
    std::string archive = (strcmp(c.where, "home") == 0 ? home : data) + BASE_ARCHIVE_NAME;
    std::filesystem::create_directories(std::filesystem::path(archive).parent_path());
    std::string bytes = read_file(starter);
    if (c.content == STARTER) write_file(archive, bytes);
    // Shorter than 1 MiB, so a byte added at the end is digested too.
    if (c.content == APPENDED) write_file(archive, bytes + "x");
    if (c.content == FLIPPED) write_file(archive, bytes.substr(0, bytes.size() - 1) + "?");
    if (c.content == FIFO) {
      ASSERT_EQ(mkfifo(archive.c_str(), 0644), 0);
    }
    if (c.content == FOLDER) std::filesystem::create_directories(archive);

    auto child = [&] {
      set_env("XDG_DATA_HOME", (root + "/xdg").c_str());
      set_env("KV_HOME", data.c_str());
      set_env("NORL_LOGFILE", nullptr);
      CHILD_EXPECT(vfs_find_game_data() == c.expected);
      // The home folder exists now and holds the log.
      CHILD_EXPECT(std::filesystem::is_directory(home));
      std::string log = read_file(home + "lastlog.txt");
      std::string opened = "Logfile \"" + home + "lastlog.txt\" opened\n";
      CHILD_EXPECT(log.find(opened) != std::string::npos);
      _exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "") << c.where << " content " << c.content;
  }
}

TEST_F(VfsChild, RenameInTheHomeFolderNeverReplacesOrCuts) {
  std::string root = fresh_dir("rename");
  std::string home = root + "/xdg/Gravelrun/";
  write_file(home + "demos/default.kvdemo", "A");
  write_file(home + "demos/old.kvdemo", "B");
  write_file(home + "src", "S");
  // A name whose path is one character too long, and the file that a path
  // cut to 511 characters would name.
  std::string rest;
  while (home.size() + rest.size() < 511) {
    size_t part = std::min<size_t>(100, 511 - home.size() - rest.size());
    rest += std::string(part, 'd');
    if (home.size() + rest.size() < 511) rest += "/";
  }
  ASSERT_EQ(home.size() + rest.size(), 511u);
  ASSERT_NE(rest.back(), '/');
  write_file(home + rest, "cut");
  std::string too_long = "@" + rest + "z";

  auto child = [&] {
    set_env("XDG_DATA_HOME", (root + "/xdg").c_str());
    set_env("KV_HOME", (root + "/data").c_str());
    CHILD_EXPECT(vfs_rename("@demos/default.kvdemo", "@demos/mine.kvdemo") == 1);
    CHILD_EXPECT(!std::filesystem::exists(home + "demos/default.kvdemo"));
    CHILD_EXPECT(read_file(home + "demos/mine.kvdemo") == "A");
    // A taken name keeps both files.
    CHILD_EXPECT(vfs_rename("@demos/mine.kvdemo", "@demos/old.kvdemo") == 0);
    CHILD_EXPECT(read_file(home + "demos/mine.kvdemo") == "A");
    CHILD_EXPECT(read_file(home + "demos/old.kvdemo") == "B");
    CHILD_EXPECT(vfs_rename_replace("@demos/mine.kvdemo", "@demos/old.kvdemo") == 1);
    CHILD_EXPECT(read_file(home + "demos/old.kvdemo") == "A");
    // Plain paths are used as they are.
    CHILD_EXPECT(vfs_rename((home + "demos/old.kvdemo").c_str(), (root + "/moved").c_str()) == 1);
    CHILD_EXPECT(read_file(root + "/moved") == "A");
    CHILD_EXPECT(vfs_rename((root + "/missing").c_str(), (root + "/other").c_str()) == 0);
    // Over 511 characters on either side: refused, the cut file untouched.
    CHILD_EXPECT(vfs_rename(too_long.c_str(), "@target") == 0);
    CHILD_EXPECT(read_file(home + rest) == "cut");
    CHILD_EXPECT(!std::filesystem::exists(home + "target"));
    CHILD_EXPECT(std::filesystem::remove(home + rest));
    CHILD_EXPECT(vfs_rename("@src", too_long.c_str()) == 0);
    CHILD_EXPECT(vfs_rename_replace("@src", too_long.c_str()) == 0);
    CHILD_EXPECT(read_file(home + "src") == "S");
    CHILD_EXPECT(!std::filesystem::exists(home + rest));
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(VfsChild, OpenHomeHandsTheFolderToTheDesktopAsOneArgument) {
  std::string root = fresh_dir("open_home");
  std::string bin = root + "/bin";
  write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$GRAVELRUN_OPENED\"\n");
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
  std::string xdg = root + "/x dg;$(false)";

  auto child = [&] {
    set_env("XDG_DATA_HOME", xdg.c_str());
    set_env("KV_HOME", (root + "/data").c_str());
    set_env("GRAVELRUN_OPENED", (root + "/opened").c_str());
    std::string path = std::string(getenv("PATH") ? getenv("PATH") : "");
    set_env("PATH", (bin + ":" + path).c_str());
    vfs_open_home();
    // Nothing is left for the game to reap: the opener is not its child.
    CHILD_EXPECT(waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD);
    CHILD_EXPECT(std::filesystem::is_directory(xdg + "/Gravelrun"));
    for (int i = 0; i < 500 && read_file(root + "/opened").empty(); i++) usleep(10000);
    CHILD_EXPECT(read_file(root + "/opened") == "1\n" + xdg + "/Gravelrun\n");
    // No opener at all is no error.
    set_env("PATH", (root + "/nowhere").c_str());
    vfs_open_home();
    _exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
