/*
 * Exercises Compile partly against a shell script posing as typst and partly against the real
 * program. The script tests put its folder first on PATH and so control what runs; the real ones
 * use the process's own PATH, as prepared by typst_testing.h. Each test points TMPDIR at a folder
 * of its own, so a final count of zero staging folders shows that nothing was left behind after
 * success, failure or cancellation.
 */
#include "features/typst/typst.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/scratch_dir.h"
#include "features/typst/typst_testing.h"

namespace ot::typst {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets an environment variable for one test (tests here start no threads of their own).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied into a string, since setenv may invalidate the pointer from getenv. A variable that
    // was unset leaves old_ without a value, and the destructor then unsets it again.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Leftover staging folders in a private TMPDIR.
int StagingFolders(const ot::testing::ScratchDir& tmp) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    if (entry.path().filename().string().starts_with("ot-typst-")) ++n;
  }
  return n;
}

// A stand-in typst that records its arguments and what it found staged, then writes a PDF.
std::string StubTypst(const ot::testing::ScratchDir& bin, const std::string& log, const std::string& body) {
  // The script logs one argument per line and then runs body, whose last command sets the exit
  // status. Body sees Compile's arguments by position: $3 is the staging folder and $5 the PDF
  // path.
  std::string path = bin.Write("typst",
                               "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > " +
                                   log + "\n" + body + "\n")
                         .string();
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(Compile, RunsTheDocumentedCommandLine) {
  ot::testing::ScratchDir bin("ot-typst-bin"), tmp("ot-tmp");
  std::string log = (bin / "args").string();
  // The stub copies the staged asset to the PDF path, so getting PICTURE back shows both that the
  // asset was staged and that the output was read from the fifth argument.
  StubTypst(bin, log, "cat \"$3/assets/a.png\" > \"$5\"");
  // The system folders stay on PATH because the script calls cat.
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  AssetMap assets{{"assets/a.png", "PICTURE"}};
  Result<std::string> pdf = Compile(Context::Background(), "= Hello", &assets);
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  EXPECT_EQ(*pdf, "PICTURE");
  std::string args = typst::testing::ReadAll(log);
  std::string lines[5];
  std::istringstream in(args);
  for (std::string& l : lines) std::getline(in, l);
  EXPECT_EQ(lines[0], "compile");
  EXPECT_EQ(lines[1], "--root");
  // The folder's suffix is random, so only its start is checked, and the two file paths are
  // compared with the logged folder.
  EXPECT_THAT(lines[2], StartsWith(tmp.path().string() + "/ot-typst-"));
  EXPECT_EQ(lines[3], lines[2] + "/doc.typ");
  EXPECT_EQ(lines[4], lines[2] + "/doc.pdf");
  EXPECT_EQ(StagingFolders(tmp), 0);
}

TEST(Compile, WithoutTheProgramIsUnavailableAndMakesNothing) {
  ot::testing::ScratchDir empty("ot-empty-bin"), tmp("ot-tmp");
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  EXPECT_FALSE(Available());
  Result<std::string> pdf = Compile(Context::Background(), "= Hello", nullptr);
  ASSERT_FALSE(pdf.ok());
  EXPECT_TRUE(Is(pdf.error(), ErrUnavailable));
  EXPECT_EQ(StagingFolders(tmp), 0);
}

TEST(Compile, AssetPathsAreCheckedBeforeTheProgramRuns) {
  ot::testing::ScratchDir bin("ot-typst-bin"), tmp("ot-tmp");
  std::string log = (bin / "args").string();
  StubTypst(bin, log, "echo x > \"$5\"");
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // All three clean to x.png one level above the root, the last because its leading slash is
  // dropped first.
  for (std::string bad : {"../x.png", "assets/../../x.png", "/../x.png"}) {
    AssetMap assets{{"ok.png", "1"}, {bad, "2"}};
    Result<std::string> pdf = Compile(Context::Background(), "x", &assets);
    ASSERT_FALSE(pdf.ok()) << bad;
    EXPECT_EQ(pdf.error().message(), "typst: asset path \"" + bad + "\" escapes the compile directory");
  }
  // The stub would have written the log, so its absence shows that none of the three calls reached
  // the program. This has to stay ahead of the absolute path case, which does run it.
  EXPECT_FALSE(std::filesystem::exists(log));
  // An absolute path is read below the folder; one that cleans to the folder itself passes the
  // check (and cannot be written over the folder).
  AssetMap absolute{{"/assets/a.png", "1"}};
  EXPECT_TRUE(Compile(Context::Background(), "x", &absolute).ok());
  AssetMap itself{{"assets/..", "1"}};
  Result<std::string> pdf = Compile(Context::Background(), "x", &itself);
  ASSERT_FALSE(pdf.ok());
  // Opening a directory for writing is what fails, so the text after the prefix is the system's
  // and is not compared.
  EXPECT_THAT(pdf.error().message(), StartsWith("typst: writing asset \"assets/..\": "));
  EXPECT_EQ(StagingFolders(tmp), 0);
}

TEST(Compile, CancelledRunIsAnInterruption) {
  ot::testing::ScratchDir bin("ot-typst-bin"), tmp("ot-tmp");
  StubTypst(bin, (bin / "args").string(), "sleep 30");
  ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancels while the stub sleeps. The jthread joins at the end of the test, before the context
  // declared above it is destroyed.
  std::jthread canceller([stop = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop(std::nullopt);
  });
  Result<std::string> pdf = Compile(ctx, "x", nullptr);
  ASSERT_FALSE(pdf.ok());
  EXPECT_EQ(pdf.error().message(), "typst compile interrupted: context canceled");
  EXPECT_EQ(StagingFolders(tmp), 0);
}

TEST(Compile, RealProgramMakesAReadablePDF) {
  // A missing program fails this test rather than skipping it.
  ASSERT_TRUE(Available()) << "typst is expected on PATH (scripts/setup fetches it)";
  ot::testing::ScratchDir tmp("ot-tmp");
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  // A picture staged beside the source, reached by a relative path.
  std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\" "
      "fill=\"#000\"/></svg>";
  AssetMap assets{{"assets/dot.svg", svg}};
  Result<std::string> pdf =
      Compile(Context::Background(), "= Quarterly Report\n#image(\"assets/dot.svg\", width: 5cm)\n", &assets);
  ASSERT_TRUE(pdf.ok()) << pdf.error().message();
  EXPECT_THAT(*pdf, StartsWith("%PDF-"));
  EXPECT_TRUE(typst::testing::PDFIsNonBlank(*pdf));
  EXPECT_THAT(typst::testing::PDFText(*pdf), HasSubstr("Quarterly Report"));
  EXPECT_EQ(StagingFolders(tmp), 0);
}

TEST(Compile, RealProgramFailuresCarryItsMessage) {
  ot::testing::ScratchDir tmp("ot-tmp");
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  struct Case {
    std::string source, message;
  } cases[] = {
      {"#let x = (", "typst compile failed (exit status 1): "},
      // Files outside the root and packages from the network are out of reach.
      {"#read(\"/etc/passwd\")", "typst compile failed (exit status 1): "},
      {"#import \"@preview/cetz:0.2.2\": *\n", "typst compile failed (exit status 1): "},
  };
  for (const Case& c : cases) {
    auto start = std::chrono::steady_clock::now();
    Result<std::string> pdf = Compile(Context::Background(), c.source, nullptr);
    ASSERT_FALSE(pdf.ok()) << c.source;
    EXPECT_THAT(pdf.error().message(), StartsWith(c.message)) << c.source;
    // The expected prefix does not contain this word, so finding it shows that the program's
    // stderr reached the message.
    EXPECT_THAT(pdf.error().message(), HasSubstr("error")) << c.source;
    // Half of kCompileTimeout, so a package download that hung until the deadline would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
  EXPECT_EQ(StagingFolders(tmp), 0);
}

}  // namespace
}  // namespace ot::typst
