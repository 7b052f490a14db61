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

// Every test starts as on a fresh player's machine: the folders and the
// log the scratch folder gives, with an empty home and data folder. What
// one test saves there (a track, the results, the config, riding lines)
// would else be found by the tests after it, and a test that points the
// game at other folders, or its death tests at another style, would point
// the next ones there too.
class FreshStart : public testing::EmptyTestEventListener {
  static constexpr const char* VARS[] = {"HOME", "XDG_DATA_HOME", "KV_HOME", "NORL_LOGFILE", "TMPDIR"};
  std::vector<std::string> values_;
  std::vector<bool> set_;
  std::string cwd_;
  std::string death_test_style_;

  void OnTestStart(const testing::TestInfo&) override {
    death_test_style_ = GTEST_FLAG_GET(death_test_style);
    values_.clear();
    set_.clear();
    for (const char* v : VARS) {
      const char* value = getenv(v);
      set_.push_back(value != nullptr);
      values_.push_back(value ? value : "");
    }
    std::error_code ignored;
    cwd_ = std::filesystem::current_path(ignored).string();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    GTEST_FLAG_SET(death_test_style, death_test_style_);
    for (size_t k = 0; k < values_.size(); k++) {
      if (set_[k])
        setenv(VARS[k], values_[k].c_str(), 1);
      else
        unsetenv(VARS[k]);
    }
    std::error_code ignored;
    if (!cwd_.empty()) std::filesystem::current_path(cwd_, ignored);
    const char* root = getenv("GRAVELRUN_TEST_TMP");
    if (!root || root[0] != '/') return;
    for (const char* sub : {"/home", "/xdg", "/data"}) {
      const std::filesystem::path folder = std::string(root) + sub;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new ScratchFolders);
  testing::UnitTest::GetInstance()->listeners().Append(new FreshStart);
  return RUN_ALL_TESTS();
}
