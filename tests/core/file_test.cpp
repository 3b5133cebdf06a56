/*
 * Runs file reads and replace_atomically against real files, in a fresh folder for each test. The
 * replace tests then look at what is left on disk: the target's contents, its mode, the links
 * leading to it, or a leftover temporary file. Expected messages join a text from kTexts with the
 * system's wording and error number, so they hold on Linux, where 40 is the error for a loop of
 * links.
 */
#include "core/file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrove::file {
namespace {

constexpr AtomicSaveTexts kTexts{"no file name", "create temp in {}", "write temp {}", "save to {}"};

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/kestrove-file-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
    // Directory order is unspecified; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST_F(FileTest, ReadErrorsCarryTheSystemText) {
  auto missing = read_bytes(dir_ + "/missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "No such file or directory (os error 2)");
  // The explicit length keeps the NUL and the "b"; built from the bare literal, the string would
  // end at "a".
  EXPECT_EQ(read_bytes(std::string("a\0b", 3)).error().chain(), "file name contained an unexpected NUL byte");
  std::ofstream(dir_ + "/bad.txt") << "ok\xFF";
  EXPECT_TRUE(read_bytes(dir_ + "/bad.txt"));
  EXPECT_EQ(read_text(dir_ + "/bad.txt").error().chain(), "stream did not contain valid UTF-8");
}

TEST_F(FileTest, ReplaceLeavesOnlyTheTarget) {
  const std::string target = dir_ + "/town.json";
  // Longer than the new contents, so writing over the old file without truncating it would leave a
  // tail.
  std::ofstream(target) << "old contents that are longer";
  ASSERT_TRUE(replace_atomically(target, "new", kTexts));
  EXPECT_EQ(*read_bytes(target), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"town.json"});
}

TEST_F(FileTest, ReplaceKeepsPermissionsAndTakesBackslashesAsNameCharacters) {
  const std::string target = dir_ + "/back\\slash.toml";
  std::ofstream(target) << "old";
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_TRUE(replace_atomically(target, "new", kTexts));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // A rename brings the temporary file's own mode along, so 0600 survives only if it is carried
  // over from the old target. The mask drops the file-type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*read_bytes(target), "new");
  EXPECT_EQ(entries(), std::vector<std::string>{"back\\slash.toml"});
}

TEST_F(FileTest, ReplaceThroughSymbolicLinksReplacesTheFileTheyLeadTo) {
  std::filesystem::create_directories(dir_ + "/real");
  std::filesystem::create_directories(dir_ + "/links");
  const std::string real = dir_ + "/real/settings.toml";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link -> what it names, made in order
    std::string saved_through;
  } cases[] = {
      {"absolute", {{dir_ + "/links/a.toml", real}}, dir_ + "/links/a.toml"},
      {"relative", {{dir_ + "/links/r.toml", "../real/settings.toml"}}, dir_ + "/links/r.toml"},
      {"chain", {{dir_ + "/links/c2.toml", "r.toml"}, {dir_ + "/links/c1.toml", dir_ + "/links/c2.toml"}},
       dir_ + "/links/c1.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the real file leaves the links dangling, so the save must follow them to a name
    // that does not exist yet, and an earlier case's contents cannot pass for this one's. The
    // order of the rows matters: `chain` goes from c1.toml to c2.toml to r.toml, which the
    // `relative` row made, and from there to ../real/settings.toml, resolved from the links
    // folder.
    std::filesystem::remove(real);
    for (const auto& [link, to] : c.links) {
      std::filesystem::remove(link);
      std::filesystem::create_symlink(to, link);
    }
    ASSERT_TRUE(replace_atomically(c.saved_through, c.name, kTexts));
    EXPECT_TRUE(std::filesystem::is_symlink(c.saved_through));
    EXPECT_EQ(*read_bytes(real), c.name);
    EXPECT_EQ(*read_bytes(c.saved_through), c.name);
  }
  // The temporary files were made beside the real file, and none is left.
  std::vector<std::string> real_entries;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/real")) real_entries.push_back(e.path().filename());
  EXPECT_EQ(real_entries, std::vector<std::string>{"settings.toml"});
  // A loop of links is refused and changes nothing.
  std::filesystem::create_symlink("loop2", dir_ + "/links/loop1");
  std::filesystem::create_symlink("loop1", dir_ + "/links/loop2");
  auto looped = replace_atomically(dir_ + "/links/loop1", "x", kTexts);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().chain(),
            "save to " + dir_ + "/links/loop1: Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/links/loop1"));
}

TEST_F(FileTest, TemporaryNameCollisionsAreSkipped) {
  // Occupy the next few temporary names; exclusive creation must move on to a free one.
  const std::string pid = std::to_string(getpid());
  // These names must match the pattern replace_atomically builds (a dot, the target's name, the
  // process id, a counter, .tmp), or nothing collides and the skipping goes untested.
  for (int i = 0; i < 64; ++i) std::ofstream(dir_ + "/.town.json." + pid + "." + std::to_string(i) + ".tmp") << "x";
  ASSERT_TRUE(replace_atomically(dir_ + "/town.json", "data", kTexts));
  EXPECT_EQ(*read_bytes(dir_ + "/town.json"), "data");
}

TEST_F(FileTest, FailuresLeaveTheTargetAlone) {
  // Neither path ends in a name a file could have: one is the root, the other ends in `..`.
  EXPECT_EQ(replace_atomically("/", "x", kTexts).error().chain(), "no file name");
  EXPECT_EQ(replace_atomically(dir_ + "/..", "x", kTexts).error().chain(), "no file name");
  auto no_folder = replace_atomically(dir_ + "/missing/town.json", "x", kTexts);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().chain(),
            "create temp in " + dir_ + "/missing: No such file or directory (os error 2)");
  // Renaming over a folder fails; the temporary file is removed again.
  std::filesystem::create_directory(dir_ + "/taken");
  std::ofstream(dir_ + "/taken/inner") << "keep";
  auto over_dir = replace_atomically(dir_ + "/taken", "x", kTexts);
  ASSERT_FALSE(over_dir);
  EXPECT_EQ(over_dir.error().display(), "save to " + dir_ + "/taken");
  EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
}

}  // namespace
}  // namespace kestrove::file
