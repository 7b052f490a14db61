// The README's tables against the code they describe, so the two cannot
// drift apart: the key table is the default bindings, the option table
// every option the command line matches, in its order.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "game/settings.h"
#include "tests/test_files.h"

namespace {

std::string readme() { return read_file(GRAVELRUN_SOURCE_DIR "/README.md"); }

// The text under a "## " heading, up to the next one.
std::string section(const std::string& text, const std::string& heading) {
  const std::string mark = "\n## " + heading + "\n";
  size_t at = text.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  size_t end = text.find("\n## ", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The cells of every table row, the header row and the rule left out.
std::vector<std::vector<std::string>> table_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  size_t start = 0;
  bool header_seen = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2 || line[0] != '|') {
      header_seen = false;
      continue;
    }
    std::vector<std::string> cells;
    size_t from = 1;
    for (size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
      cells.push_back(trim(line.substr(from, bar - from)));
    if (!header_seen) {
      header_seen = true;  // the header; the rule row follows it
      continue;
    }
    if (!cells.empty() && cells[0].rfind("---", 0) == 0) continue;
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace

TEST(Readme, BeginsWithTheTwoCommands) {
  const std::string head = "# Gravelrun\n\n```sh\nbash scripts/gravelrun.sh play\nbash scripts/gravelrun.sh test\n```\n";
  EXPECT_EQ(readme().compare(0, head.size(), head), 0);
}

TEST(Readme, KeyTableIsTheDefaultBindingsInTheirOrder) {
  std::vector<std::vector<std::string>> rows = table_rows(section(readme(), "How to ride"));
  ASSERT_EQ(rows.size(), (size_t)CONTROL_BINDING_COUNT);
  for (int i = 0; i < CONTROL_BINDING_COUNT; i++) {
    ASSERT_EQ(rows[i].size(), 3u) << "row " << i;
    EXPECT_EQ(rows[i][0], control_binding_labels[i]);
    EXPECT_EQ(rows[i][1], std::string("`") + control_binding_defaults[i] + "`") << control_binding_labels[i];
    EXPECT_FALSE(rows[i][2].empty()) << control_binding_labels[i];
  }
}

TEST(Readme, OptionTableListsEveryOptionInTheCommandLineOrder) {
  const std::string source = read_file(GRAVELRUN_SOURCE_DIR "/game/options.cpp");
  const std::regex call(R"re(game_match_option\(\s*&\w+\s*,\s*"([^"]+)")re");
  std::vector<std::string> matched;
  for (std::sregex_iterator m(source.begin(), source.end(), call), end; m != end; ++m) matched.push_back((*m)[1]);
  ASSERT_FALSE(matched.empty()) << "no option found in game/options.cpp";

  std::vector<std::string> listed;
  for (const std::vector<std::string>& row : table_rows(section(readme(), "Command-line options"))) {
    ASSERT_EQ(row.size(), 3u);
    ASSERT_GE(row[0].size(), 2u);
    EXPECT_EQ(row[0].front(), '`');
    EXPECT_EQ(row[0].back(), '`');
    EXPECT_FALSE(row[1].empty()) << row[0];
    EXPECT_FALSE(row[2].empty()) << row[0];
    listed.push_back(row[0].substr(1, row[0].size() - 2));
  }
  EXPECT_EQ(listed, matched);
}
