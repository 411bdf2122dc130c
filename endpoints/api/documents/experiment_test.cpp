// The preview routes and the saved documents over the deployed scenario's experiment.
#include "endpoints/api/documents/documents_fixture_test.h"
#include "endpoints/api/experiment/handlers.h"
#include "features/typst/typst.h"

namespace ot::documentsapi::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// An empty template or format is left out of the body instead of being sent as an empty string.
// Preview("Cow") gives {"entity":"Cow"}, which exercises the route's defaults.
std::string Preview(std::string_view entity, std::string_view tmpl = "", std::string_view format = "") {
  nlohmann::json body = {{"entity", entity}};
  if (!tmpl.empty()) body["template"] = tmpl;
  if (!format.empty()) body["format"] = format;
  return body.dump();
}

// The order of the steps matters: the spec stored for Cow near the end makes a plain preview of
// Cow fail, so the previews that must succeed come before it.
TEST_F(DocumentsTest, APreviewRendersOneEntityWithoutSavingIt) {
  const std::string route = path + "/experiment/documents/preview";
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // An empty error means the text is left unchecked, as for the malformed JSON. The pdf row
  // carries an inline template because the format is checked only beside one; the same format
  // without a template is accepted further down.
  const Case refused[] = {
      {"", 404, "unknown entity: "},
      {Preview("Horse"), 404, "unknown entity: Horse"},
      {Preview("Cow", "# x", "pdf"), 400, "format must be \"md\", \"html\", or \"typ\""},
      {"{\"entity\":", 400, ""},
  };
  for (const Case& c : refused) {
    Answer got = Call("POST", route, ada_token, c.body);
    EXPECT_EQ(got.status, c.status) << c.body << " → " << got.body;
    // value() with a default turns a missing error key into a failed comparison instead of an
    // exception.
    if (!c.error.empty()) {
      EXPECT_EQ(got.json().value("error", ""), c.error) << c.body;
    }
  }
  // Without an inline template the format is not looked at.
  EXPECT_EQ(Call("POST", route, ada_token, "{\"entity\":\"Cow\",\"format\":\"pdf\"}").status, 200);

  // No format is sent, which counts as md, so the text comes back under markdown and the typst key
  // is absent.
  Answer md = Call("POST", route, ada_token, Preview("Cow", "# Card {{.Title}}\n"));
  ASSERT_EQ(md.status, 200) << md.body;
  EXPECT_EQ(md.json()["entity"], "Cow");
  EXPECT_THAT(md.json().value("markdown", ""), StartsWith("# Card "));
  EXPECT_FALSE(md.json().contains("typst"));
  // The PDF route renders first and then refuses, because the rendered document holds no Typst
  // source. The 415 is decided before any compiling, so it does not depend on typst being
  // installed.
  Answer not_typst = Call("POST", path + "/experiment/documents/preview.pdf", ada_token, Preview("Cow", "# x\n"));
  EXPECT_EQ(not_typst.status, 415);
  EXPECT_EQ(not_typst.json()["error"], "preview.pdf is only for Typst templates");

  // A spec whose template file is missing is the template's fault.
  ASSERT_EQ(Call("PUT", path + "/documents/Cow", ada_token,
                 std::string("name: card\ntemplate: templates/gone.md\nsections:\n"
                             "  - {type: fields, heading: C, fields: [{key: ID}]}\n"))
                .status,
            200);
  // Nothing has written templates/gone.md, so the render fails with 422 rather than 500. The check
  // after it covers the previews so far: none of them created the experiment's documents folder.
  EXPECT_EQ(Call("POST", route, ada_token, Preview("Cow")).status, 422);
  EXPECT_FALSE(fs::exists(ExperimentFolder() / "documents"));

  // A machine that never spawns has nothing to show.
  Answer empty = Deploy(scenario::testing::Herd("empty") + R"(  Calf:
    init_state: idle
    states:
      idle:
        events:
          - name: wake
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)",
                        ada_token);
  ASSERT_EQ(empty.status, 201) << empty.body;
  Settle();
  // Calf is a known entity of this second scenario but has no instance. Its 404 therefore carries
  // another text than the one for an unknown entity such as Horse.
  Answer no_cows = Call("POST", PathOf(empty) + "/experiment/documents/preview", ada_token, Preview("Calf"));
  EXPECT_EQ(no_cows.status, 404) << no_cows.body;
  EXPECT_EQ(no_cows.json().value("error", ""), "no entities available to preview");
}

// Registered twice: with typst on PATH it compiles, without it answers 503.
TEST_F(DocumentsTest, PDFPreviewCompilesTypstWhenTheProgramIsThere) {
  // The format has to be named: without it the template would count as markdown and the route
  // would answer 415 whether or not typst is installed.
  Answer pdf = Call("POST", path + "/experiment/documents/preview.pdf", ada_token,
                    Preview("Cow", "= Card {{.Title}}\n", "typ"));
  if (typst::Available()) {
    ASSERT_EQ(pdf.status, 200) << pdf.body;
    EXPECT_EQ(pdf.Header("Content-Type"), "application/pdf");
    EXPECT_THAT(pdf.body, StartsWith("%PDF"));
  } else {
    EXPECT_EQ(pdf.status, 503);
    EXPECT_EQ(pdf.json()["error"], "PDF preview unavailable (typst not installed)");
  }
}

TEST_F(DocumentsTest, SavedDocumentsAreListedAndServedFromTheDocumentsFolderOnly) {
  const std::string index_route = path + "/experiment/documents";
  // Before anything has been generated the index is an empty list with status 200, not a 404.
  Answer none = Call("GET", index_route, ada_token);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "{\"documents\":[]}\n");

  // Index and files are put on disk by hand, since previews save nothing. The index names one
  // document while the folder holds more, so the single entry expected below shows that the list
  // comes from index.json and not from a directory scan.
  const fs::path saved = ExperimentFolder() / "documents";
  Put(saved / "index.json",
      R"([{"name":"cow_card","title":"Cow c1","entity":"Cow","entity_id":"c1","markdown":"","html":"<p>c1</p>",)"
      R"("file":"Cow/c1.html","generated_at":"2026-01-01T00:00:00Z"}])");
  Put(saved / "Cow" / "c1.html", "<p>c1</p>");
  Put(saved / "Cow" / "C2.PDF", "%PDF-1.7");
  Put(saved / "Cow" / "c3.typ", "= c3");
  // This file lies in the scenario folder but outside documents. The link made next gives it a
  // name inside documents, which a plain path check on "Cow/link.md" would accept.
  Put(folder / "secret.md", "SECRET-BYTES");
  fs::create_symlink(folder / "secret.md", saved / "Cow" / "link.md");

  Answer listed = Call("GET", index_route, ada_token);
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.json()["documents"].size(), 1u);
  EXPECT_EQ(listed.json()["documents"][0]["file"], "Cow/c1.html");
  EXPECT_EQ(listed.json()["documents"][0]["entity_id"], "c1");

  const std::string files = path + "/experiment/documents/Cow/";
  Answer html = Call("GET", files + "c1.html", ada_token);
  ASSERT_EQ(html.status, 200) << html.body;
  EXPECT_EQ(html.body, "<p>c1</p>");
  EXPECT_EQ(html.Header("Content-Type"), "text/html; charset=utf-8");
  // Saved HTML may run its scripts, but the sandbox without allow-same-origin gives it an opaque
  // origin, so it cannot act as a page of this server.
  EXPECT_EQ(html.Header("Content-Security-Policy"), "sandbox allow-scripts");
  EXPECT_EQ(html.Header("X-Content-Type-Options"), "nosniff");
  struct Typed {
    std::string file;
    std::string type;
  };
  // The extension is compared with its case: ".PDF" is not ".pdf", so C2.PDF falls through to the
  // markdown default. Neither file is HTML, so the sandbox policy must be absent while nosniff
  // stays.
  for (const Typed& t : {Typed{"C2.PDF", "text/markdown; charset=utf-8"}, Typed{"c3.typ", "text/plain; charset=utf-8"}}) {
    Answer got = Call("GET", files + t.file, ada_token);
    EXPECT_EQ(got.status, 200) << t.file;
    EXPECT_EQ(got.Header("Content-Type"), t.type) << t.file;
    EXPECT_EQ(got.Header("X-Content-Type-Options"), "nosniff") << t.file;
    EXPECT_EQ(got.Count("Content-Security-Policy"), 0) << t.file;
  }

  struct Refused {
    std::string route;
    int status;
    std::string error;
  };
  // %5C decodes to a backslash, so the two 400 rows arrive as "c1\.." and "Co\w". The datasets row
  // matches the route through its {kind} segment and is turned away by the handler. The last row
  // is a valid name without a file.
  const Refused refused[] = {
      {path + "/experiment/datasets/Cow/c1.html", 404, "not found"},
      {path + "/experiment/documents/Cow/c1%5C..", 400, "invalid document path"},
      {path + "/experiment/documents/Co%5Cw/c1.html", 400, "invalid document path"},
      {files + "none.md", 404, "unknown document: Cow/none.md"},
  };
  for (const Refused& r : refused) {
    Answer got = Call("GET", r.route, ada_token);
    EXPECT_EQ(got.status, r.status) << r.route << " → " << got.body;
    EXPECT_EQ(got.body, "{\"error\":\"" + r.error + "\"}\n") << r.route;
  }
  // A link out of the documents folder is never followed.
  Answer link = Call("GET", files + "link.md", ada_token);
  EXPECT_NE(link.status, 200);
  EXPECT_THAT(link.body, ::testing::Not(HasSubstr("SECRET-BYTES")));
  // The file that ada has just read is a 404 for zed, not a 403, so the answer does not reveal
  // that it exists.
  EXPECT_EQ(Call("GET", files + "c1.html", zed_token).status, 404);
}

}  // namespace
}  // namespace ot::documentsapi::testing

namespace ot::documentsapi::testing {
namespace {

TEST_F(DocumentsTest, TheExperimentGroupKeepsItsEntityActionsBesideTheDocumentFiles) {
  // The server mounts both groups on one table: they must not conflict.
  experimentapi::Handlers experiments(*core);
  // The experiment group takes a registering function instead of the mux itself, so the lambda
  // forwards each pattern to the same mux the documents group already uses.
  ASSERT_TRUE(experiments
                  .RegisterRoutes([this](std::string_view pattern, http::Handler handler) {
                    return mux.Handle(pattern, std::move(handler));
                  })
                  .ok());
  // A saved file named "actions" collides with the experiment group's entity route. If the
  // document route won, the answer would be "doc" and would carry nosniff, which the document
  // handler sets before anything else; both checks rule that out.
  Put(ExperimentFolder() / "documents" / "Cow" / "actions", "doc");
  Answer actions = Call("GET", path + "/experiment/documents/Cow/actions", ada_token);
  EXPECT_NE(actions.body, "doc");
  EXPECT_EQ(actions.Header("X-Content-Type-Options"), "");
  // Another last segment still reaches the document route, as its own error text shows.
  Answer file = Call("GET", path + "/experiment/documents/Cow/other", ada_token);
  EXPECT_EQ(file.status, 404);
  EXPECT_EQ(file.json().value("error", ""), "unknown document: Cow/other");
}

}  // namespace
}  // namespace ot::documentsapi::testing
