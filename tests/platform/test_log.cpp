/*
 * Checks the log and the options mostly from outside: a child process sets the environment, calls
 * the functions and exits, and the parent then reads the log file back and compares it. The child
 * runs its test again from the start up to the death statement, so the setup before it happens
 * twice and must bear repeating. gtest restores its flags after each test, which is why these
 * tests call fresh_children themselves before the first child. Timestamps differ between runs, so
 * without_prefixes removes them before an exact comparison.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/norl.h"
#include "tests/test_files.h"

// Children re-run the program, so state set once per process (the log
// choice, the options text, the options) starts fresh even when the whole
// suite runs in one process.
static void fresh_children() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

// Falls back to /tmp when the variable is unset. It just builds the name: nothing is created or
// removed, so a file of an earlier run may still be there.
static std::string tmp_path(const char* name) {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return std::string(t ? t : "/tmp") + "/" + name;
}

// Strips the "[h:mm:ss.hh] " prefix of every line.
static std::string without_prefixes(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The first "] " ends the prefix, so a later one within the message survives. A line without
    // it is kept whole, which makes the comparison fail visibly instead of losing text.
    size_t close = line.find("] ");
    EXPECT_EQ(line[0], '[') << line;
    out += (close == std::string::npos ? line : line.substr(close + 2)) + "\n";
  }
  return out;
}

TEST(Log, Prefix) {
  char buf[64];
  // 3723450 ms is 1 hour (3600000), 2 minutes (120000), 3 seconds and 450 ms, shown as 45
  // hundredths.
  norl_log_prefix(buf, sizeof buf, 3723450);
  EXPECT_STREQ(buf, "[1:02:03.45] ");
  norl_log_prefix(buf, sizeof buf, 0);
  EXPECT_STREQ(buf, "[0:00:00.00] ");
  // Hours go on past 99 without wrapping into days. Hundredths are cut off, not rounded: 59999 ms
  // gives 59.99, where rounding would give 60.00.
  norl_log_prefix(buf, sizeof buf, 100 * 3600 * 1000 + 59999);
  EXPECT_STREQ(buf, "[100:00:59.99] ");
}

TEST(Log, VariableWinsOverTheRequestWhichIsNotWritten) {
  fresh_children();
  std::string path = tmp_path("chosen.txt");
  EXPECT_EXIT(
      {
        setenv("NORL_LOGFILE", path.c_str(), 1);
        norl_log_choose_file("NORL_LOGFILE=/nonexistent/other.txt");
        norl_log("hello %d\n", 5);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Comparing the whole file also shows that the request left no line of its own.
  EXPECT_EQ(without_prefixes(read_file(path)),
            "Logfile \"" + path + "\" opened\nNORL 0.31\nhello 5\n");
}

TEST(Log, RequestNamesTheFileWithoutTheVariable) {
  fresh_children();
  std::string path = tmp_path("requested.txt");
  EXPECT_EXIT(
      {
        unsetenv("NORL_LOGFILE");
        std::string request = "NORL_LOGFILE=" + path;
        norl_log_choose_file(request.c_str());
        norl_log("%s\n", "after");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(without_prefixes(read_file(path)), "Logfile \"" + path + "\" opened\nNORL 0.31\nafter\n");
}

TEST(Log, AppendMarker) {
  fresh_children();
  std::string path = tmp_path("append.txt");
  {
    // The inner block closes the stream, so the old line is on disk before the child opens the
    // file. The child's own setup truncates and writes it again, which leaves a single old line.
    std::ofstream f(path);
    f << "old line\n";
  }
  EXPECT_EXIT(
      {
        setenv("NORL_LOGFILE", (">>" + path).c_str(), 1);
        norl_log("new\n");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = read_file(path);
  // "old line\n" is 9 characters. It has no timestamp, so it is split off before the prefixes are
  // stripped.
  EXPECT_EQ(text.substr(0, 9), "old line\n");
  EXPECT_EQ(without_prefixes(text.substr(9)), "Logfile \"" + path + "\" opened\nNORL 0.31\nnew\n");
}

TEST(Log, NothingWithoutAChoice) {
  fresh_children();
  const std::string path = tmp_path("should-not-exist.txt");
  // The first norl_log settles that there is no log, and the request after it comes too late to
  // open one.
  EXPECT_EXIT(
      {
        unsetenv("NORL_LOGFILE");
        norl_log("not a request\n");
        norl_log_choose_file(("NORL_LOGFILE=" + path).c_str());
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::ifstream(path).good());
}

// Whatever stands at the log's name, nothing outside it is written and
// start-up never waits. The game's own log (the request) is a plain file of
// its own afterwards, or there is none; a path named by NORL_LOGFILE that is
// not a plain file of the user's is left as it was, and nothing is logged.
// One test per case: a child re-runs its test up to the death statement.
enum log_name_kind { NOTHING, REGULAR, LINK_TO_FILE, DANGLING_LINK, FIFO, FOLDER, SECOND_NAME };
// One starting situation: what stands at the path, the ">>" marker or nothing before it, and
// whether the path comes through the environment variable or through the request.
struct log_name_case {
  log_name_kind what;
  const char* mode;
  bool by_variable;
};
class LogName : public ::testing::TestWithParam<log_name_case> {};

TEST_P(LogName, IsNeverFollowed) {
  fresh_children();
  const log_name_case c = GetParam();
  // Names of the case's own: the cases may run at once in one folder.
  const std::string label = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // The full test name ends in the label of the case, so "IsNeverFollowed/Fifo" gives "Fifo".
  const std::string tag = label.substr(label.rfind('/') + 1);
  const std::string path = tmp_path(("lastlog-" + tag + ".txt").c_str());
  const std::string notes = tmp_path(("notes-" + tag + ".txt").c_str());
  const std::string gone = tmp_path(("gone-" + tag + ".txt").c_str());
  // unlink doesn't remove a folder and rmdir removes nothing else, so the pair clears whatever is
  // there. The child finds what the parent has just made, and without this its own symlink,
  // mkfifo, mkdir or link would fail because the name exists.
  unlink(path.c_str());
  rmdir(path.c_str());
  unlink(gone.c_str());
  std::ofstream(notes) << "the user's notes\n";
  switch (c.what) {
    case NOTHING: break;
    case REGULAR: std::ofstream(path) << "old log\n"; break;
    case LINK_TO_FILE: ASSERT_EQ(symlink(notes.c_str(), path.c_str()), 0); break;
    // The target doesn't exist, so opening the link for writing would create it; the check on it
    // after the child shows that this didn't happen.
    case DANGLING_LINK: ASSERT_EQ(symlink(gone.c_str(), path.c_str()), 0); break;
    // Nobody reads from it, so a plain open for writing would block and the child would hang.
    case FIFO: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
    case FOLDER: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    // A second hard link is a regular file to lstat, and just its link count of 2 gives it away.
    // Truncating or appending there would change the notes.
    case SECOND_NAME: ASSERT_EQ(link(notes.c_str(), path.c_str()), 0); break;
  }
  struct stat before;
  // lstat looks at the link itself and not at its target. With NOTHING it fails and leaves the
  // struct unset, but that case never reads it.
  lstat(path.c_str(), &before);
  const std::string chosen = c.mode + path;
  EXPECT_EXIT(
      {
        if (c.by_variable) {
          setenv("NORL_LOGFILE", chosen.c_str(), 1);
        } else {
          // The variable wins over a request, so one inherited from the test run would hide the
          // case.
          unsetenv("NORL_LOGFILE");
          norl_log_choose_file(("NORL_LOGFILE=" + chosen).c_str());
        }
        norl_log("a line\n");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file(notes), "the user's notes\n");
  EXPECT_FALSE(std::ifstream(gone).good());
  struct stat st;
  // A folder is left in place either way. Other things depend on the route: a link is replaced by
  // a plain log file for the request, but left alone when the variable names it.
  const bool avoided = c.what == FOLDER || (c.by_variable && c.what != NOTHING && c.what != REGULAR);
  if (avoided) {
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The kind only: the child made the thing anew when it ran the setup.
    EXPECT_EQ(st.st_mode & S_IFMT, before.st_mode & S_IFMT);
  } else {
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // The link count proves that SECOND_NAME got a new file and not the one shared with the notes.
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1);
    const std::string text = read_file(path);
    // Old text survives just for a regular file opened with ">>". A link opened with ">>" starts
    // empty, since what it led to is not the log's.
    const std::string kept = c.what == REGULAR && c.mode[0] ? "old log\n" : "";
    EXPECT_EQ(text.substr(0, kept.size()), kept);
    EXPECT_EQ(without_prefixes(text.substr(kept.size())), "Logfile \"" + path + "\" opened\nNORL 0.31\na line\n");
  }
  unlink(path.c_str());
  rmdir(path.c_str());
  unlink(notes.c_str());
}

// The label becomes part of the test name and of the file names, so it has to differ between
// cases. The array is indexed by log_name_kind and must keep its order. A SECOND_NAME case with
// ">>" and the variable gives "SecondNameAppendedNamedByVariable".
static std::string log_name_label(const ::testing::TestParamInfo<log_name_case>& info) {
  static const char* const names[] = {"Nothing", "Regular", "LinkToFile", "DanglingLink", "Fifo", "Folder", "SecondName"};
  return std::string(names[info.param.what]) + (info.param.mode[0] ? "Appended" : "") +
         (info.param.by_variable ? "NamedByVariable" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Log, LogName,
    ::testing::Values(log_name_case{NOTHING, "", false}, log_name_case{REGULAR, "", false},
                      log_name_case{REGULAR, ">>", false}, log_name_case{LINK_TO_FILE, "", false},
                      log_name_case{LINK_TO_FILE, ">>", false}, log_name_case{DANGLING_LINK, "", false},
                      log_name_case{FIFO, "", false}, log_name_case{FIFO, ">>", false},
                      log_name_case{FOLDER, "", false}, log_name_case{SECOND_NAME, "", false},
                      log_name_case{REGULAR, "", true}, log_name_case{LINK_TO_FILE, "", true},
                      log_name_case{DANGLING_LINK, "", true}, log_name_case{FIFO, "", true},
                      log_name_case{SECOND_NAME, ">>", true}),
    log_name_label);

// Each line is one letter 200 times, so a torn line shows as mixed letters or a wrong length.
static void log_lines_of(char c) {
  std::string body(200, c);
  for (int i = 0; i < 500; i++) norl_log("%s\n", body.c_str());
}

// The variable is set before the threads start, because setenv must not run beside a getenv in
// another thread. Neither thread logs beforehand, so opening the log is part of the race too.
static void log_from_two_threads(const std::string& path) {
  setenv("NORL_LOGFILE", path.c_str(), 1);
  std::thread a(log_lines_of, 'a');
  std::thread b(log_lines_of, 'b');
  a.join();
  b.join();
  exit(0);
}

TEST(Log, LinesFromTwoThreadsNeverInterleave) {
  fresh_children();
  std::string path = tmp_path("threads.txt");
  EXPECT_EXIT(log_from_two_threads(path), ::testing::ExitedWithCode(0), "");
  std::istringstream in(without_prefixes(read_file(path)));
  int lines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Logfile", 0) == 0 || line == "NORL 0.31") continue;
    ASSERT_TRUE(line == std::string(200, 'a') || line == std::string(200, 'b')) << line;
    lines++;
  }
  // Twice 500 lines: whole lines that went missing would pass the check in the loop but not this
  // one.
  EXPECT_EQ(lines, 1000);
}

// An option counts when its name follows "[" directly, so "xsound-channels" doesn't answer for
// "sound-channels". Text outside the brackets, a missing "]" and a blank before the number do no
// harm. An unreadable value gives the fallback and a warning, an absent option the fallback alone.
TEST(Options, FlagsAndIntegers) {
  fresh_children();
  struct {
    const char* options;
    const char* name;
    int is_flag;
    int fallback;
    int expected;
    bool warns;
  } cases[] = {
      {"[dsnd:off]", "dsnd", 1, 1, 0, false},
      {"[dsnd:no][waveout:yes]", "waveout", 1, 0, 1, false},
      {"[dsnd:on]", "dsnd", 1, 0, 1, false},
      {"[dsnd:maybe]", "dsnd", 1, 1, 1, true},
      {"", "threaded", 1, 0, 0, false},
      {"[sound-rate:44100", "sound-rate", 0, 22050, 44100, false},
      {"[sound-rate: -5]", "sound-rate", 0, 22050, -5, false},
      {"[sound-rate:fast]", "sound-rate", 0, 22050, 22050, true},
      {"x[sound-channels:8]y", "sound-channels", 0, 16, 8, false},
      {"[xsound-channels:8]", "sound-channels", 0, 16, 16, false},
  };
  for (auto& c : cases) {
    std::string path = tmp_path("options.txt");
    // The cases share one path, and a warning left by the case before would count for this one.
    remove(path.c_str());
    // A wrong value shows in the exit code: 16 in place of 8 would end the child with 116.
    EXPECT_EXIT(
        {
          setenv("NORL_OPTIONS", c.options, 1);
          setenv("NORL_LOGFILE", path.c_str(), 1);
          int v = c.is_flag ? norl_option_flag(c.name, c.fallback) : norl_option_int(c.name, c.fallback);
          exit(v == c.expected ? 0 : 100 + v);
        },
        ::testing::ExitedWithCode(0), "")
        << c.options;
    bool warned = read_file(path).find(std::string("unrecognized setting for ") + c.name + "\n") != std::string::npos;
    EXPECT_EQ(warned, c.warns) << c.options;
  }
}
