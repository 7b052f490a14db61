// The command line: the input split at zero bytes into the arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "game/options.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = fuzz::scratch();
  // The options keep pointers into the arguments: they live for the run.
  static std::vector<std::string> words;
  static std::vector<char*> argv;
  words.assign(1, "gravelrun");
  std::string word;
  for (size_t i = 0; i < size && words.size() < 64; i++) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += (char)data[i];
    }
  }
  if (!word.empty()) words.push_back(word);
  // --open-home starts the desktop's file manager: not from a fuzzer.
  for (std::string& w : words)
    if (w == "--open-home") w = "--nosound";
  argv.clear();
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // "bad option" for nearly every run would fill the log; the sanitizers
  // write to the descriptor itself, so their reports still show.
  FILE* saved = stderr;
  static FILE* quiet = fopen("/dev/null", "w");
  stderr = quiet;
  game_read_command_line((int)words.size(), argv.data());
  stderr = saved;
  return 0;
}
