// The tests' main. The binary makes its own scratch folder with the home,
// data and xdg folders and the log, as scripts/test_env.sh does, so it
// passes run directly, under CTest and as one shuffled process alike. When
// the wrapper has already made one (GRAVELRUN_TEST_TMP), that one is used
// and left to the wrapper; a folder made here goes again at the end, and
// the environment comes back as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define GRAVELRUN_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GRAVELRUN_TESTS_ASAN 1
#endif
#endif

#ifdef GRAVELRUN_TESTS_ASAN
// The wrapper's sanitizer options, for this process: they are read before
// main, so the environment cannot give them. Options in the environment
// still come on top of these.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __lsan_default_options() { return "suppressions=" GRAVELRUN_SOURCE_DIR "/scripts/lsan.supp"; }
#endif

namespace {

class ScratchFolders : public testing::Environment {
  struct saved_var {
    std::string name;
    bool was_set;
    std::string value;
  };
  std::string root_;  // empty: the wrapper's folder, or none was made
  std::vector<saved_var> saved_;

  void set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, old != nullptr, old ? old : ""});
    setenv(name, value.c_str(), 1);
  }

  void SetUp() override {
    const char* given = getenv("GRAVELRUN_TEST_TMP");
    if (given && given[0] == '/') return;
    const char* tmpdir = getenv("TMPDIR");
    std::string pattern = std::string(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp") + "/gravelrun-test.XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back(0);
    if (!mkdtemp(path.data())) {
      fprintf(stderr, "Can't make the tests' scratch folder \"%s\"\n", pattern.c_str());
      abort();
    }
    root_ = path.data();
    for (const char* sub : {"/home", "/xdg", "/data"}) mkdir((root_ + sub).c_str(), 0755);
    set("HOME", root_ + "/home");
    set("XDG_DATA_HOME", root_ + "/xdg");
    set("KV_HOME", root_ + "/data");
    set("NORL_LOGFILE", root_ + "/log.txt");
    set("GRAVELRUN_TEST_TMP", root_);
    // What the libraries make in TMPDIR goes with the folder too.
    set("TMPDIR", root_);
    // For the game processes some tests start: the same as the wrapper's.
    const char* asan = getenv("ASAN_OPTIONS");
    set("ASAN_OPTIONS", std::string("allocator_may_return_null=1") + (asan && asan[0] ? std::string(":") + asan : ""));
    const char* lsan = getenv("LSAN_OPTIONS");
    set("LSAN_OPTIONS", std::string("suppressions=" GRAVELRUN_SOURCE_DIR "/scripts/lsan.supp") +
                            (lsan && lsan[0] ? std::string(":") + lsan : ""));
  }

  void TearDown() override {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->was_set)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
    saved_.clear();
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    root_.clear();
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new ScratchFolders);
  return RUN_ALL_TESTS();
}
