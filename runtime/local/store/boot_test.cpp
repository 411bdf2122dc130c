/*
 * Starts the local lab on a data folder and checks what OpenLab leaves there, which states it
 * refuses and when it offers a reinstall. Tests prepare the folder's manifest.yaml, admin-token
 * and examples-fingerprint, open the lab through the fixture, then read the files back. The lab's
 * database row, not the files, decides between a first install and a later start, so some tests
 * add that row or close the database beforehand.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "manage/laboratory/lab/lab.h"
#include "runtime/local/store/local_lab_fixture_test.h"
#include "runtime/local/store/roster.h"

namespace ot::localstore {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a comparison with expected content fails.
// Binary mode keeps line breaks exact.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
// The folder must already exist, which is why tests create root before writing. Truncating an
// existing file keeps its mode.
void WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
// The mask drops the file type bits: a regular file's 0100600 becomes 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Compared as whole text, so a change in the order, quoting or defaults of the written roster
// shows up here.
constexpr std::string_view kRoster = R"(labs:
- folder: local
  domain: ''
  root_domain: ''
  allow_public_access: true
  allow_public_ai_use: true
  allow_domain_ai_use: false
  repo: ''
  bucket: ''
  pat_env: ''
  gcs_sa_env: ''
  anthropic_key_env: ANTHROPIC_API_KEY
  openai_key_env: OPENAI_API_KEY
  gemini_key_env: GEMINI_API_KEY
  default: false
)";

TEST_F(LocalLabTest, FreshFolderGetsRosterTokenAndExamples) {
  Opened opened = MustOpen(Shipped());
  ASSERT_TRUE(reg);
  // With no lab row, OpenLab installs at once and leaves stale false, so there is nothing to put
  // off.
  EXPECT_FALSE(opened.Reinstall) << "a fresh folder has just been installed";

  EXPECT_EQ(ReadText(Path("manifest.yaml")), kRoster);
  // The exact text is also parsed, to show that the lab package can read what was written.
  Result<lab::Roster> roster = lab::ParseRoster(ReadText(Path("manifest.yaml")));
  ASSERT_TRUE(roster.ok()) << roster.error().message();
  ASSERT_EQ(roster->Labs.size(), 1u);
  EXPECT_EQ(roster->Labs[0].Folder, "local");
  EXPECT_TRUE(roster->Labs[0].AllowPublicAccess);
  EXPECT_EQ(roster->Labs[0].GeminiKeyEnv, "GEMINI_API_KEY");
  EXPECT_EQ(ModeOf(Path("manifest.yaml")), 0644u);

  std::string token = ReadText(Path("admin-token"));
  // The regex must match the whole text, so a line break after the 64 digits would fail.
  EXPECT_THAT(token, ::testing::MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(ModeOf(Path("admin-token")), 0600u);
  // The token reaches the registry directly; children inherit nothing.
  EXPECT_EQ(std::getenv("OT_ADMIN_TOKEN"), nullptr);
  Result<auth::Principal> op = Operator(ctx, *reg);
  ASSERT_TRUE(op.ok()) << op.error().message();
  EXPECT_EQ(op->Tier(), auth::TierAdmin);

  for (const char* slug : {"scent-trails", "ping-pong"}) {
    EXPECT_TRUE(fs::is_regular_file(Path("local/published/") + slug + "/" + slug + ".yaml")) << slug;
  }
  EXPECT_EQ(ReadText(Path("examples-fingerprint")), "examples-1\n");
  EXPECT_EQ(ModeOf(Path("examples-fingerprint")), 0644u);
}

TEST_F(LocalLabTest, EditedRosterIsReplacedAtTheNextStart) {
  fs::create_directories(root);
  // The old roster names another folder as default; neither that entry nor the flag may survive,
  // since the roster is replaced and not merged.
  WriteText(Path("manifest.yaml"), "labs:\n  - folder: elsewhere\n    default: true\n  - folder: local\n");
  MustOpen(Shipped());
  EXPECT_EQ(ReadText(Path("manifest.yaml")), kRoster);
}

TEST_F(LocalLabTest, TokenFileForms) {
  const std::string token(64, 'a');
  struct Case {
    std::string name;
    std::string content;  // written before the start
    mode_t mode;
    std::string error;  // empty: starts
  };
  // The cases share one data folder. The first start creates the lab row, so the later ones run as
  // starts of a known lab. The failing case stands last and leaves nothing open to close.
  const std::vector<Case> cases = {
      {"token with a line break", token + "\n", 0600, ""},
      {"token readable by others is narrowed", token, 0644, ""},
      {"token of another form is taken as it stands", "  operator secret \n", 0600, ""},
      {"white space only", " \n\t\n", 0600, "the operator token file " + Path("admin-token") + " is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(root);
    // The previous case left the file at 0600 and rewriting keeps that, so the mode has to be set
    // again afterwards; without it the 0644 case would have nothing to narrow.
    WriteText(Path("admin-token"), c.content);
    ::chmod(Path("admin-token").c_str(), c.mode);
    Result<Opened> opened = Open(Shipped());
    if (!c.error.empty()) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(ModeOf(Path("admin-token")), 0600u);
    EXPECT_EQ(ReadText(Path("admin-token")), c.content) << "the file is left as the user wrote it";
    Result<auth::Principal> op = Operator(ctx, *reg);
    ASSERT_TRUE(op.ok()) << op.error().message();
    EXPECT_EQ(op->Tier(), auth::TierAdmin);
    Close();
  }
}

TEST_F(LocalLabTest, UnreadableTokenFileStopsStartUp) {
  // A folder under the token's name exists but cannot be read as a file; start-up must report
  // that, not make a new token.
  fs::create_directories(Path("admin-token"));
  Result<Opened> opened = Open(Shipped());
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error().message(), ::testing::StartsWith("reading the operator token: "));

  // Frees the name for the link. The link must fail like the folder, instead of its target's text
  // becoming the token.
  fs::remove(Path("admin-token"));
  fs::create_symlink("/etc/hostname", Path("admin-token"));
  opened = Open(Shipped());
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error().message(), ::testing::StartsWith("reading the operator token: "));
}

TEST_F(LocalLabTest, EmptiedTokenFileMakesTheOperatorAnonymous) {
  MustOpen(Shipped());
  // OpenLab captured the token by value at the start, so the lost tier comes from the file as it
  // is now. Blank text stops a start, but in a running lab it only takes the operator's rights
  // away.
  WriteText(Path("admin-token"), "\n");
  Result<auth::Principal> op = Operator(ctx, *reg);
  ASSERT_TRUE(op.ok()) << op.error().message();
  EXPECT_EQ(op->Tier(), auth::TierAnonymous);
}

// A later start: the lab row decides whether this is a first install.
TEST_F(LocalLabTest, StalenessOfInstalledExamples) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // the fingerprint file's content; nothing: no file
    std::string shipped;
    bool stale;
  };
  // Stored and shipped fingerprints are compared without surrounding white space. A missing file
  // counts as stale, but only if there are examples to install: with none shipped, no stored value
  // makes the lab stale.
  const std::vector<Case> cases = {
      {"same fingerprint", "examples-1\n", "examples-1", false},
      {"same fingerprint among white space", "  examples-1 \n\n", "examples-1", false},
      {"changed examples", "examples-1\n", "examples-2", true},
      {"no fingerprint file", std::nullopt, "examples-1", true},
      {"no shipped examples", "examples-1\n", "", false},
      {"no shipped examples nor file", std::nullopt, "", false},
  };
  fs::create_directories(root);
  // The row makes the lookup by slug succeed, so every case takes the later-start branch although
  // the folder has no examples.
  Lab("local", "", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file; removing one that does not exist is no error.
    fs::remove(Path("examples-fingerprint"));
    if (c.stored) WriteText(Path("examples-fingerprint"), *c.stored);
    Examples examples = c.shipped.empty() ? Examples{} : Shipped(c.shipped);
    Opened opened = MustOpen(examples);
    // Only the presence of the reinstall is checked. It is never run here, which is why the
    // fingerprint file stays absent below.
    EXPECT_EQ(static_cast<bool>(opened.Reinstall), c.stale);
    EXPECT_FALSE(fs::exists(Path("local/published/ping-pong"))) << "a known lab gets no first install";
    if (!c.stored) {
      EXPECT_FALSE(fs::exists(Path("examples-fingerprint"))) << "only an install writes the fingerprint";
    }
  }
}

TEST_F(LocalLabTest, WithoutExamplesNothingIsInstalled) {
  // Install still runs, as there is no lab row, and must succeed without copying anything or
  // writing a fingerprint.
  Opened opened = MustOpen(Examples{});
  EXPECT_FALSE(opened.Reinstall);
  EXPECT_FALSE(fs::exists(Path("examples-fingerprint")));
  EXPECT_FALSE(fs::exists(Path("local/published/ping-pong")));
}

TEST_F(LocalLabTest, FailedFirstInstallIsRetriedAtTheNextStart) {
  // A link among the examples fails the copy part-way.
  ot::testing::ScratchDir shipped;
  // The examples are copied first so that the link is added to a scratch copy and not to the
  // shared folder.
  ASSERT_THAT(fsutil::CopyTree(kExamplesDir, (shipped / "examples").string()), IsOk());
  fs::create_symlink("/etc/hostname", shipped / "examples/ping-pong/notes.txt");
  Result<Opened> opened = Open(Shipped("examples-1", (shipped / "examples").string()));
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error().message(), ::testing::StartsWith("installing the bundled examples: "));
  // The fingerprint must not vouch for a partial copy.
  EXPECT_FALSE(fs::exists(Path("examples-fingerprint")));

  fs::remove(shipped / "examples/ping-pong/notes.txt");
  // The retry works because the failed install returned before the registry started, so no lab row
  // was recorded and this start is again a first one.
  MustOpen(Shipped("examples-1", (shipped / "examples").string()));
  EXPECT_EQ(ReadText(Path("examples-fingerprint")), "examples-1\n");
}

TEST_F(LocalLabTest, ReadingTheLabFailsStartUp) {
  // A closed database gives an error other than "not found". OpenLab must stop on it: taken for a
  // missing row, it would start a first install over a lab that may exist.
  db_->Close();
  Result<Opened> opened = Open(Shipped());
  ASSERT_FALSE(opened.ok());
  EXPECT_THAT(opened.error().message(), ::testing::StartsWith("reading the local lab: "));
}

}  // namespace
}  // namespace ot::localstore
