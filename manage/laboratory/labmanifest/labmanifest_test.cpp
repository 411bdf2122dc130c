// Load and Save against real files in a scratch folder.
#include "manage/laboratory/labmanifest/labmanifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/status_matchers.h"

namespace ot::labmanifest {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives each test its own scratch directory with a lab folder inside. The folder is called acme
// because Load compares the manifest's id with the folder's name, and the shared manifest below
// uses that id.
class LabManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/labmanifest-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch = pattern;
    folder = scratch + "/acme";
    fs::create_directories(folder);
  }
  // Files that tests put beside the lab folder are under scratch too and go with it. A symbolic
  // link is removed itself, not followed.
  void TearDown() override { fs::remove_all(scratch); }

  // Replaces the whole file. The temporary stream closes at the end of the statement, so the text
  // is on disk before the next call. Binary mode keeps the bytes exact for the comparisons.
  void Write(std::string_view text) { std::ofstream(folder + "/lab.yaml", std::ios::binary) << text; }
  std::string Read() {
    std::ifstream in(folder + "/lab.yaml", std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The parent of the lab folder, and so a place outside it for the targets of links.
  std::string scratch;
  std::string folder;
  const LabManifest acme{"acme", "Acme Research", {{"Core", "core-1"}}};
};

TEST_F(LabManifestTest, LoadChecksTheFile) {
  EXPECT_THAT(Load(folder), StatusIs("reading lab manifest: no such file or directory"));
  // The unknown key color must not make the load fail.
  Write("id: acme\nname: Acme\ncolor: blue\npresets:\n  - name: Core\n    id: core-1\n");
  // The trailing slash must not turn the folder's name into an empty one.
  auto loaded = Load(folder + "/");
  ASSERT_THAT(loaded, IsOk());
  EXPECT_EQ(*loaded, (LabManifest{"acme", "Acme", {{"Core", "core-1"}}}));

  Write("id: other\n");
  EXPECT_THAT(Load(folder), StatusIs("lab manifest id \"other\" does not match its directory name \"acme\""));
  Write("name: Acme\n");
  EXPECT_THAT(Load(folder), StatusIs("lab manifest missing id"));
  // The bracket is never closed, so this fails in the YAML parser and the message carries a line.
  Write("id: [acme\n");
  auto bad = Load(folder);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), StartsWith("parsing lab manifest: yaml: line "));
  // Well-formed YAML, but a mapping stands where the id's text belongs, so decoding fails instead.
  Write("id: {a: 1}\n");
  EXPECT_THAT(Load(folder).error().message(), StartsWith("parsing lab manifest: "));
  // A link leading out of the folder is not read.
  std::ofstream(scratch + "/elsewhere.yaml") << "id: acme\n";
  // create_symlink does not replace an existing file, so the old one has to go first.
  fs::remove(folder + "/lab.yaml");
  fs::create_symlink(scratch + "/elsewhere.yaml", folder + "/lab.yaml");
  // The target holds the matching id acme, so only the link's destination can be the reason for
  // the refusal.
  EXPECT_THAT(Load(folder), StatusIs("reading lab manifest: it leads outside the scenario's folder"));
}

TEST_F(LabManifestTest, SaveKeepsWhatPeopleWrote) {
  struct Case {
    std::string what;
    std::string before;
    std::string after;
  };
  // Each row gives the exact bytes before and after. The replaced block sequence ends at "id: o",
  // so the note below it survives. The row without a final line break gains one before the new
  // keys. The anchor &n has to stay in front of the new name, or the alias *n would refer to
  // nothing.
  const Case cases[] = {
      {"comment and other key before name",
       "# The Acme lab.\nid: old\nowner: ada   # who to ask\nname: Old name\npresets: []\n",
       "# The Acme lab.\nid: \"acme\"\nowner: ada   # who to ask\nname: \"Acme Research\"\npresets: [{name: \"Core\", "
       "id: "
       "\"core-1\"}]\n"},
      {"empty values", "id:\nname:\nowner: ada\n",
       "id: \"acme\"\nname: \"Acme Research\"\nowner: ada\npresets: [{name: \"Core\", id: \"core-1\"}]\n"},
      {"block sequence replaced, the comment after it kept",
       "id: acme\npresets:\n  - name: Old\n    id: old-1\n  - name: Other\n    id: o\n# trailing note\nname: x\n",
       "id: \"acme\"\npresets: [{name: \"Core\", id: \"core-1\"}]\n# trailing note\nname: \"Acme Research\"\n"},
      {"same-line comments", "id: old # the slug\nname: 'Old' # shown\n",
       "id: \"acme\" # the slug\nname: \"Acme Research\" # shown\npresets: [{name: \"Core\", id: \"core-1\"}]\n"},
      {"no final line break", "owner: ada",
       "owner: ada\nid: \"acme\"\nname: \"Acme Research\"\npresets: [{name: \"Core\", "
       "id: \"core-1\"}]\n"},
      {"anchors kept", "name: &n Old\nalso: *n\nid: acme\npresets: []\n",
       "name: &n \"Acme Research\"\nalso: *n\nid: \"acme\"\npresets: [{name: \"Core\", id: \"core-1\"}]\n"},
      {"multi-byte text before the values", "owner: J\u00fcrgen \u00e9\u00e9\u00e9\nid: x\nname: \u00c5\n",
       "owner: J\u00fcrgen \u00e9\u00e9\u00e9\nid: \"acme\"\nname: \"Acme Research\"\npresets: [{name: \"Core\", id: "
       "\"core-1\"}]\n"},
      {"empty", "", "id: \"acme\"\nname: \"Acme Research\"\npresets: [{name: \"Core\", id: \"core-1\"}]\n"},
      {"whitespace only", "  \n\n",
       "id: \"acme\"\nname: \"Acme Research\"\npresets: [{name: \"Core\", id: \"core-1\"}]\n"},
      {"comments only", "# nothing yet\n",
       "# nothing yet\nid: \"acme\"\nname: \"Acme Research\"\npresets: [{name: \"Core\", id: \"core-1\"}]\n"},
  };
  for (const Case& c : cases) {
    Write(c.before);
    ASSERT_THAT(Save(folder, acme), IsOk()) << c.what;
    EXPECT_EQ(Read(), c.after) << c.what;
    // Reading back shows that the patched text is also valid YAML with the three new values, not
    // just the expected bytes.
    auto loaded = Load(folder);
    ASSERT_THAT(loaded, IsOk()) << c.what;
    EXPECT_EQ(*loaded, acme) << c.what;
  }
}

TEST_F(LabManifestTest, SaveWritesHardValuesThatReadBack) {
  // An empty name and an empty preset list are values to write, not a request to keep the old
  // ones.
  const LabManifest hard{"acme", "", {}};
  Write("id: acme\nname: Old\npresets:\n  - name: a\n    id: b\n");
  ASSERT_THAT(Save(folder, hard), IsOk());
  EXPECT_EQ(Read(), "id: \"acme\"\nname: \"\"\npresets: []\n");
  // Quotes, a line break, "#", ": " and a leading "- " all mean something in plain YAML. Only the
  // values read back are compared here, not the quoting.
  const LabManifest odd{"acme", "Quote \" and\nline: # not a comment", {{"x: y", "- z"}}};
  ASSERT_THAT(Save(folder, odd), IsOk());
  EXPECT_EQ(*Load(folder), odd);
  // A flow mapping is rewritten whole.
  Write("{owner: ada, id: x}\n");
  ASSERT_THAT(Save(folder, acme), IsOk());
  EXPECT_EQ(*Load(folder), acme);
  // The layout of a rewritten file is left to the YAML writer, so only the surviving pair is
  // checked.
  EXPECT_THAT(Read(), HasSubstr("owner: ada"));
}

TEST_F(LabManifestTest, SaveCreatesAMissingFile) {
  ASSERT_THAT(Save(folder + "/", LabManifest{"acme", "Acme", {}}), IsOk());
  EXPECT_EQ(Read(), "id: \"acme\"\nname: \"Acme\"\npresets: []\n");
  struct stat info {};
  ASSERT_EQ(::stat((folder + "/lab.yaml").c_str(), &info), 0);
  // The mode is set explicitly, so the process's umask does not reduce it.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(*Load(folder + "/"), (LabManifest{"acme", "Acme", {}}));
  // An existing file keeps its mode.
  ASSERT_EQ(::chmod((folder + "/lab.yaml").c_str(), 0600), 0);
  // 0600 differs from the 0644 of a new file, so this shows that the mode is taken from the file
  // being replaced.
  ASSERT_THAT(Save(folder, acme), IsOk());
  ASSERT_EQ(::stat((folder + "/lab.yaml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LabManifestTest, RefusedSavesLeaveTheFileAlone) {
  struct Case {
    std::string what;
    std::string before;
    LabManifest manifest;
    std::string error;
  };
  // The first two rows are valid YAML whose top level has no keys to patch. The third has a good
  // file and a bad manifest, and fails before the file is read.
  const Case cases[] = {
      {"sequence", "- id: acme\n", LabManifest{"acme", "", {}}, "writing lab manifest: lab.yaml is not a mapping"},
      {"scalar", "just text\n", LabManifest{"acme", "", {}}, "writing lab manifest: lab.yaml is not a mapping"},
      {"missing id", "# keep\nid: acme\n", LabManifest{"", "x", {}}, "saving lab manifest: missing id"},
  };
  for (const Case& c : cases) {
    Write(c.before);
    EXPECT_THAT(Save(folder, c.manifest), StatusIs(c.error)) << c.what;
    // A refusal has to leave every byte as it was, including the comment in the third row.
    EXPECT_EQ(Read(), c.before) << c.what;
  }
  Write("id: [acme\n");
  Status bad = Save(folder, acme);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), StartsWith("writing lab manifest: parsing lab.yaml: yaml: line "));
  EXPECT_EQ(Read(), "id: [acme\n");
}

// The link's target is a valid manifest for this folder, so it is refused for being a link and for
// no other reason.
TEST_F(LabManifestTest, SaveNeverWritesThroughALink) {
  const std::string outside = scratch + "/outside.yaml";
  std::ofstream(outside) << "id: acme\n";
  fs::create_symlink(outside, folder + "/lab.yaml");
  EXPECT_THAT(Save(folder, acme),
              StatusIs("writing lab manifest: reading lab.yaml: lab.yaml is a link or not a regular file"));
  // Reads the target directly, to show that nothing went through the link.
  std::ifstream in(outside);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "id: acme\n");
  fs::remove(folder + "/lab.yaml");
  // A directory under the manifest's name gets the same refusal as a link, since both fail the
  // regular-file check.
  fs::create_directory(folder + "/lab.yaml");
  EXPECT_THAT(Save(folder, acme),
              StatusIs("writing lab manifest: reading lab.yaml: lab.yaml is a link or not a regular file"));
}

}  // namespace
}  // namespace ot::labmanifest
