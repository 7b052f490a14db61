// The installed game: `cmake --install` into a DESTDIR gives a launcher
// that starts a race from the installed folder without writing into it, a
// desktop entry that desktop-file-validate passes and the icon in three
// sizes; `cpack -G DEB` packs all of it with its library dependencies.
// A test whose tool is missing says so and is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_files.h"

namespace fs = std::filesystem;

namespace {

std::string tmp() {
  const char* t = getenv("GRAVELRUN_TEST_TMP");
  return t ? t : "/tmp";
}

int run(const std::string& command) {
  int status = system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have(const char* tool) { return run(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0; }

// What a command prints on standard output.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Every file and folder under root, relative, with size, mode and
// modification time: any write, new file or removal changes it.
std::vector<std::string> listing(const std::string& root, bool names_only = false) {
  std::vector<std::string> lines;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) continue;
    std::string line = fs::relative(e.path(), root).string();
    if (!names_only)
      line += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mode) + " " +
              std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Installs the build under DESTDIR stage; an empty prefix keeps the
// configured one. The log of the install when it fails, else "".
std::string install(const std::string& stage, const std::string& prefix) {
  fs::remove_all(stage);
  const std::string log = stage + ".log";
  std::string command = "DESTDIR='" + stage + "' '" GRAVELRUN_CMAKE "' --install '" GRAVELRUN_BUILD_DIR "'";
  if (!prefix.empty()) command += " --prefix '" + prefix + "'";
  if (run(command + " >'" + log + "' 2>&1") == 0) return "";
  std::string text = read_file(log);
  return text.empty() ? "install failed" : text;
}

// The paths an install puts under its prefix.
const char* const INSTALLED[] = {
    "bin/gravelrun",
    "lib/gravelrun/gravelrun",
    "lib/gravelrun/zzzz.saf",
    "lib/gravelrun/title.ppm",
    "lib/gravelrun/rabbithill/",
    "share/applications/gravelrun.desktop",
    "share/icons/hicolor/48x48/apps/gravelrun.png",
    "share/icons/hicolor/128x128/apps/gravelrun.png",
    "share/icons/hicolor/256x256/apps/gravelrun.png",
};

// Width and height from a PNG's signature and IHDR chunk; 0 x 0 when the
// file is no PNG.
void png_size(const std::string& path, uint32_t* w, uint32_t* h) {
  const std::string b = read_file(path);
  *w = *h = 0;
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return;
  auto be32 = [&](size_t at) {
    return (uint32_t)(uint8_t)b[at] << 24 | (uint32_t)(uint8_t)b[at + 1] << 16 | (uint32_t)(uint8_t)b[at + 2] << 8 |
           (uint8_t)b[at + 3];
  };
  *w = be32(16);
  *h = be32(20);
}

// The extension list is the driver's own (it names GL_KHR_no_error).
bool log_line_is_clean(const std::string& line) {
  if (line.find("GL_EXTENSIONS: ") != std::string::npos) return true;
  for (const char* bad : {"Can't", "can't", "Warning", "warning", "Error", "error", "Bad ", "fail", "Fail"})
    if (line.find(bad) != std::string::npos) return false;
  return true;
}

}  // namespace

TEST(Install, PrefixAndDestdirPlaceEveryFile) {
  const std::string stage = tmp() + "/install-prefix";
  ASSERT_EQ(install(stage, "/opt/gravelrun-test"), "");
  for (const char* path : INSTALLED)
    EXPECT_TRUE(fs::exists(stage + "/opt/gravelrun-test/" + path)) << path;
  // Nothing lands outside the prefix.
  for (const fs::directory_entry& e : fs::directory_iterator(stage)) EXPECT_EQ(e.path().filename(), "opt");
  EXPECT_EQ(access((stage + "/opt/gravelrun-test/bin/gravelrun").c_str(), X_OK), 0);
  EXPECT_EQ(access((stage + "/opt/gravelrun-test/lib/gravelrun/gravelrun").c_str(), X_OK), 0);

  // The installed folder holds the program and exactly the starter data of
  // the build's game folder.
  std::vector<std::string> built = listing(GRAVELRUN_GAME_DIR, true), installed =
                                                                      listing(stage + "/opt/gravelrun-test/lib/gravelrun", true);
  EXPECT_EQ(installed, built);

  for (int size : {48, 128, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::string icon = stage + "/opt/gravelrun-test/share/icons/hicolor/" + name + "/apps/gravelrun.png";
    uint32_t w, h;
    png_size(icon, &w, &h);
    EXPECT_EQ(w, (uint32_t)size) << icon;
    EXPECT_EQ(h, (uint32_t)size) << icon;
    if (have("pngcheck")) {
      EXPECT_EQ(run("pngcheck -q '" + icon + "' >/dev/null"), 0) << icon;
    }
  }
  fs::remove_all(stage);
}

TEST(Install, LauncherStartsARaceFromTheInstalledFolderWithoutWritingThere) {
  const std::string dir = tmp() + "/install-run", stage = dir + "/stage";
  fs::remove_all(dir);
  fs::create_directories(dir + "/home");
  ASSERT_EQ(install(stage, "/usr/local"), "");
  const std::string folder = stage + "/usr/local/lib/gravelrun";
  const std::vector<std::string> before = listing(folder);

  // No KV_HOME: the program must find its data in its own folder, reached
  // through the launcher; the log goes to the home folder.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin",     "HOME=" + dir + "/home", "XDG_DATA_HOME=" + dir + "/xdg",
                                  "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "CI=true"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const std::string launcher = stage + "/usr/local/bin/gravelrun";
  const char* argv[] = {launcher.c_str(), "--track", "rabbithill", nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (dir + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, (dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, launcher.c_str(), &fa, nullptr, (char**)argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  const std::string log_path = dir + "/xdg/Gravelrun/lastlog.txt";
  bool racing = false;
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 6000 && !racing && !ended; i++) {
    racing = read_file(log_path).find("MB texture memory used\n") != std::string::npos;
    if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (!racing && !ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 3000 && !ended; i++) {
      if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
      else usleep(10000);
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
  }
  const std::string log = read_file(log_path);
  ASSERT_TRUE(racing) << "no race started\n" << log << read_file(dir + "/stderr.txt");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // A clean log: the race started on the installed data, the shut-down ran
  // to its end, and nothing on the way was missing or refused.
  EXPECT_NE(log.find("Loading track...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Loading bikes...\n"), std::string::npos) << log;
  const std::string done = "Window shutdown complete\n";
  EXPECT_TRUE(log.size() >= done.size() && log.compare(log.size() - done.size(), done.size(), done) == 0) << log;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    EXPECT_TRUE(log_line_is_clean(line)) << line;
    start = end + 1;
  }
  EXPECT_EQ(read_file(dir + "/stderr.txt"), "");

  // What the run saved went to the home folder; the installed folder is as
  // the install left it.
  EXPECT_NE(read_file(dir + "/xdg/Gravelrun/config").find("xres="), std::string::npos);
  EXPECT_EQ(listing(folder), before);
  fs::remove_all(dir);
}

TEST(Install, DesktopEntryIsValid) {
  const std::string entry = GRAVELRUN_SOURCE_DIR "/packaging/gravelrun.desktop";
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("\nExec=gravelrun\n"), std::string::npos);
  EXPECT_NE(text.find("\nIcon=gravelrun\n"), std::string::npos);
  EXPECT_NE(text.find("\nCategories=Game;SportsGame;\n"), std::string::npos);
  if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  EXPECT_EQ(output_of("desktop-file-validate '" + entry + "' 2>&1; echo status $?"), "status 0\n");
}

TEST(Install, DebianPackageHoldsProgramDataEntryAndIcons) {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed (dpkg-dev, file): no Debian package is made";
  const std::string dir = tmp() + "/install-deb";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(run("cd '" + dir + "' && '" GRAVELRUN_CPACK "' --config '" GRAVELRUN_BUILD_DIR "/CPackConfig.cmake' -G DEB -B '" +
                dir + "' >cpack.log 2>&1"),
            0)
      << read_file(dir + "/cpack.log");
  std::string deb;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("gravelrun_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
      deb = e.path().string();
  }
  ASSERT_FALSE(deb.empty()) << read_file(dir + "/cpack.log");

  const std::string contents = output_of("dpkg-deb --contents '" + deb + "'");
  for (const char* path : INSTALLED)
    EXPECT_NE(contents.find(std::string(" ./usr/") + path + "\n"), std::string::npos) << path;
  EXPECT_NE(contents.find(" ./usr/lib/gravelrun/quarry/"), std::string::npos);
  // The dependencies come from the libraries the program links, and the GL
  // libraries SDL loads.
  const std::string depends = output_of("dpkg-deb -f '" + deb + "' Depends");
  for (const char* library : {"libc6", "libsdl2", "libode", "libpng16", "zlib1g", "libstdc++6", "libgl1", "libegl1"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in: " << depends;
  EXPECT_EQ(output_of("dpkg-deb -f '" + deb + "' Package"), "gravelrun\n");
  fs::remove_all(dir);
}
