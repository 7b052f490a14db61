// The game binary run end to end with the starter data, without data,
// with a damaged base archive and with bad command lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/test_files.h"

namespace {

// Root of everything these tests write. The game inherits the environment, so XDG_DATA_HOME has to
// point at the xdg folder in here for home_log to find the log.
std::string tmp() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return t ? t : "/tmp";
}

// The code is the exit status of the shell line, or -1 when the shell itself did not exit
// normally. A game stopped by the time limit shows as timeout's own status, 124 after the SIGTERM,
// so it never passes for an expected 0 or 1.
struct run_result {
  int code;
  std::string err;
  std::string out;
};

// Runs the game with a data folder and arguments; no display, no input. A
// game that does not end on the timeout's SIGTERM is killed soon after.
run_result run_game(const std::string& data, const std::string& args, const std::string& env = "") {
  // Each run overwrites the same two files, so runs must follow one another and not overlap.
  std::string err = tmp() + "/stderr.txt", out = tmp() + "/stdout.txt";
  // NORL_LOGFILE is unset so that the log goes to the home folder. The extra variables are set by
  // a second env behind timeout: a PATH=/nonexistent then reaches the game, while the shell still
  // finds env and timeout. The arguments are unquoted, so "--lock-fps abc" arrives as two.
  std::string cmd = "cd " + tmp() + " && env -u NORL_LOGFILE -u DISPLAY -u WAYLAND_DISPLAY CI=true SDL_VIDEODRIVER=dummy KV_HOME='" +
                    data + "' timeout -k 5 60 env " + env + " '" GRAVELRUN_EXE "' " + args + " </dev/null >" + out + " 2>" + err;
  int status = system(cmd.c_str());
  run_result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_file(err);
  r.out = read_file(out);
  return r;
}

// A private copy that a test may damage. EXPECT is used because ASSERT cannot return from a
// function with a value.
std::string copy_starter_data(const char* name) {
  std::string dir = tmp() + "/" + name;
  std::string cmd = "rm -rf '" + dir + "' && cp -r '" GRAVELRUN_GAME_DIR "' '" + dir + "' && rm -f '" + dir + "/gravelrun'";
  EXPECT_EQ(system(cmd.c_str()), 0);
  return dir;
}

// Holds the log of the latest run only, so read it before the next run_game.
std::string home_log() { return read_file(tmp() + "/xdg/Gravelrun/lastlog.txt"); }

}  // namespace

TEST(Startup, LogBeginsInTheHomeFolder) {
  run_result r = run_game(GRAVELRUN_GAME_DIR, "");
  std::string log = home_log();
  std::string want = "Logfile \"" + tmp() + "/xdg/Gravelrun/lastlog.txt\" opened\n";
  ASSERT_GE(log.size(), 14u) << r.err;
  EXPECT_EQ(log[0], '[');
  size_t first = log.find("] ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.substr(first + 2, want.size()), want);
  // The search resumes behind the whole first message, so a "] " inside the folder's path cannot
  // be taken for the second line's stamp.
  size_t second = log.find("] ", first + 2 + want.size());
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(log.substr(second + 2, 10), "NORL 0.31\n");
}

TEST(Startup, MissingOrDamagedGameData) {
  std::string empty = tmp() + "/empty";
  ASSERT_EQ(system(("mkdir -p '" + empty + "'").c_str()), 0);
  std::string damaged = copy_starter_data("damaged");
  {
    // Opened for reading and writing so the archive is not truncated: only its fourth byte
    // changes. The block closes the file, which flushes it before the game starts.
    std::fstream f(damaged + "/zzzz.saf", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(3);
    f.put('#');
  }
  for (const std::string& data : {empty, damaged}) {
    run_result r = run_game(data, "");
    EXPECT_EQ(r.code, 1) << data;
    EXPECT_NE(r.err.find("Problem starting Gravelrun"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Can't find game data\n"), std::string::npos) << r.err;
    EXPECT_NE(home_log().find("Can't find game data"), std::string::npos);
  }
}

// The home folder's log is never written through a link (the user's notes
// stay as they were) and a FIFO at its name never holds start-up: the game
// replaces either with a log of its own.
TEST(Startup, TheHomeLogFollowsNoLinkAndWaitsForNoFifo) {
  const std::string empty = tmp() + "/empty-for-log";
  const std::string home = tmp() + "/xdg/Gravelrun/";
  const std::string notes = tmp() + "/notes.txt";
  ASSERT_EQ(system(("mkdir -p '" + empty + "' '" + home + "'").c_str()), 0);
  for (const char* kind : {"link", "fifo"}) {
    const std::string log = home + "lastlog.txt";
    // symlink and mkfifo fail when the name exists, and an earlier run may have left a log there.
    unlink(log.c_str());
    {
      std::ofstream f(notes);
      f << "the user's notes\n";
    }
    if (std::string(kind) == "link")
      ASSERT_EQ(symlink(notes.c_str(), log.c_str()), 0);
    else
      ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    run_result r = run_game(empty, "");
    // Opening a FIFO for writing blocks while nobody reads it. A start-up stuck there would end by
    // the timeout with 124 instead of 1.
    EXPECT_EQ(r.code, 1) << kind << ": " << r.err;
    EXPECT_EQ(read_file(notes), "the user's notes\n") << kind;
    struct stat st;
    // lstat looks at the name itself; stat would follow a link left in place to the notes and
    // report a regular file.
    ASSERT_EQ(lstat(log.c_str(), &st), 0) << kind;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << kind;
    EXPECT_NE(home_log().find("Can't find game data"), std::string::npos) << kind;
  }
  unlink(notes.c_str());
}

TEST(Startup, NoTracks) {
  std::string data = tmp() + "/notracks";
  ASSERT_EQ(system(("mkdir -p '" + data + "' && cp '" GRAVELRUN_GAME_DIR "/zzzz.saf' '" + data + "/'").c_str()), 0);
  // A track named on the command line is no track found.
  for (const char* args : {"", "--track hills", "--track=rabbithill"}) {
    run_result r = run_game(data, args);
    EXPECT_EQ(r.code, 1) << args;
    EXPECT_EQ(r.err, "No tracks found\n") << args;
  }
}

// A track stored only as "terrain.hf.gz" is found as well.
TEST(Startup, GzipStoredTrackIsFound) {
  std::string data = tmp() + "/gz";
  ASSERT_EQ(system(("mkdir -p '" + data + "/hills' && cp '" GRAVELRUN_GAME_DIR "/zzzz.saf' '" + data +
                    "/' && printf '6 4 0 10\\n' | gzip > '" + data + "/hills/terrain.hf.gz'")
                       .c_str()),
            0);
  run_result r = run_game(data, "--debug");
  EXPECT_EQ(r.err.find("No tracks found"), std::string::npos) << r.err;
  // Without a desc file the folder's name serves as the long name too.
  EXPECT_NE(home_log().find("hills -> hills\n"), std::string::npos);
}

TEST(Startup, TracksSortByLongNameIgnoringCase) {
  std::string data = tmp() + "/sorted";
  // Folder a is called Beta and folder b alpha. Sorting by folder, or by long name with case ('B'
  // is 66, 'a' is 97), would put Beta first, so only the wanted order passes. Beta's desc also has
  // a CR LF and a second line, neither of which may show in the name.
  std::string mk = "mkdir -p '" + data + "/a' '" + data + "/b' && cp '" GRAVELRUN_GAME_DIR "/zzzz.saf' '" + data +
                   "/' && printf '6 4 0 10\\n' > '" + data + "/a/terrain.hf' && cp '" + data + "/a/terrain.hf' '" +
                   data + "/b/' && printf 'Beta\\r\\nmore' > '" + data + "/a/desc' && printf 'alpha' > '" + data +
                   "/b/desc'";
  ASSERT_EQ(system(mk.c_str()), 0);
  run_game(data, "--debug");
  std::string log = home_log();
  size_t alpha = log.find("b -> alpha\n"), beta = log.find("a -> Beta\n");
  ASSERT_NE(alpha, std::string::npos) << log;
  ASSERT_NE(beta, std::string::npos) << log;
  EXPECT_LT(alpha, beta);
}

TEST(Startup, CommandLineErrors) {
  // The whole of stderr is compared, so an extra message fails a case as well. The last two show
  // that parsing goes on after --bikes with its notice, and after a bad --width without one, up to
  // the option that ends the run.
  struct {
    const char* args;
    int code;
    const char* err;
  } cases[] = {
      {"--frobnicate", 1, "bad option '--frobnicate'\n"},
      {"-x", 1, "bad option '-x'\n"},
      {"--lock-fps abc", 1, "Bad arg for --lock-fps\n"},
      {"--lock-fps=abc", 1, "Bad arg for --lock-fps\n"},
      {"--lock-fps", 1, "Bad arg for --lock-fps\n"},
      {"--texture-detail x", 1, "Bad arg for --texture-detail\n"},
      {"--erode=nan", 1, "Bad arg for --erode\n"},
      {"--chase-center 1,2", 1, "Bad arg for --chase-center\n"},
      {"one.kvdemo two.kvdemo", 1, "Too many files!\n"},
      {"--bikes 4 --frobnicate", 1, "--bikes doesn't do anything anymore\nbad option '--frobnicate'\n"},
      {"--width abc -q", 1, "bad option '-q'\n"},
  };
  for (auto& c : cases) {
    run_result r = run_game(GRAVELRUN_GAME_DIR, c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

// Parsed, --frobnicate would give code 1 and a message, as in CommandLineErrors. Code 0 with an
// empty stderr shows that --open-home ends the program before that.
TEST(Startup, OpenHomeExitsAtOnce) {
  // No desktop opener here: the failure is ignored and the program ends with 0.
  run_result r = run_game(GRAVELRUN_GAME_DIR, "--open-home --frobnicate", "PATH=/nonexistent");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(system(("test -d '" + tmp() + "/xdg/Gravelrun'").c_str()), 0);
}
