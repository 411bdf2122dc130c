// The spec and template routes over a deployed scenario.
#include "endpoints/api/documents/documents_fixture_test.h"

namespace ot::documentsapi::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Follows the specs through their life: none, two stored together, one replaced, one deleted.
// Later steps build on what earlier ones stored.
TEST_F(DocumentsTest, SpecsAreReadWrittenAndDeletedPerEntity) {
  Answer none = Call("GET", path + "/documents", ada_token);
  EXPECT_EQ(none.status, 200);
  // With nothing stored both keys are still present, as an empty array and an empty object, so a
  // client need not test for them.
  EXPECT_EQ(none.body, "{\"entities\":[],\"specs\":{}}\n");

  Answer saved = Call("PUT", path + "/documents", ada_token, std::string(kCowSpecs));
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.json()["documents"].size(), 2u);
  Answer all = Call("GET", path + "/documents", ada_token);
  ASSERT_EQ(all.status, 200) << all.body;
  // The order of entities is part of the expectation: Cow comes before Ox, as in the stored
  // configuration.
  EXPECT_EQ(all.json()["entities"], nlohmann::json::array({"Cow", "Ox"}));
  EXPECT_EQ(all.json()["specs"]["Ox"]["name"], "ox_card");
  EXPECT_EQ(all.json()["specs"]["Cow"]["entity"], "Cow");

  // The unclosed bracket makes the YAML unreadable. Only the prefix of the message is compared,
  // because the rest comes from the parser.
  Answer bad = Call("PUT", path + "/documents", ada_token, std::string("version: [1"));
  EXPECT_EQ(bad.status, 422);
  EXPECT_THAT(bad.json().value("error", ""), StartsWith("invalid documents spec: "));

  struct Case {
    std::string body;
    int status;
  };
  // The first row names Barn although the path says Cow, and the second has no sections; both are
  // refused. The accepted row comes last, so the GET below finds its name, "card".
  const Case cases[] = {
      {"name: barn\nentity: Barn\nsections:\n  - {type: fields, heading: B, fields: [{key: ID}]}\n", 422},
      {"name: bare\n", 422},
      {"name: card\ntitle: \"Card {{.ID}}\"\nsections:\n  - {type: fields, heading: C, fields: [{key: ID}]}\n", 200},
  };
  for (const Case& c : cases) {
    Answer put = Call("PUT", path + "/documents/Cow", ada_token, c.body);
    EXPECT_EQ(put.status, c.status) << c.body << " → " << put.body;
  }
  Answer cow = Call("GET", path + "/documents/Cow", ada_token);
  ASSERT_EQ(cow.status, 200) << cow.body;
  EXPECT_EQ(cow.json()["name"], "card");
  // The stored body named no entity; the one from the path was filled in.
  EXPECT_EQ(cow.json()["entity"], "Cow");

  Answer missing = Call("GET", path + "/documents/Barn", ada_token);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.json()["error"], "no document spec for entity: Barn");
  // No spec file of its own is no error.
  EXPECT_EQ(Call("DELETE", path + "/documents/Barn", ada_token).status, 204);
  // This removes the spec that the PUT to /documents/Cow stored, and the GET after it shows that
  // no older one comes back.
  EXPECT_EQ(Call("DELETE", path + "/documents/Cow", ada_token).status, 204);
  EXPECT_EQ(Call("GET", path + "/documents/Cow", ada_token).status, 404);
  // Another caller does not see ada's personal scenario.
  EXPECT_EQ(Call("GET", path + "/documents", zed_token).status, 404);
}

// Takes the answers before and after as the measure: a refused write must leave the complete spec
// listing byte for byte the same.
TEST_F(DocumentsTest, OversizedSpecsAndTemplatesAreRefusedWithNothingWritten) {
  ASSERT_EQ(Call("PUT", path + "/documents", ada_token, std::string(kCowSpecs)).status, 200);
  const std::string before = Call("GET", path + "/documents", ada_token).body;
  // A valid document whose tail lies past the limit: a cut copy would still parse.
  std::string huge = std::string(kCowSpecs) + "# " + std::string(kSpecBodyLimit, 'x') + "\n";
  // Both write routes share the limit, so the same body has to fail on each with 413 and not with
  // the parser's 422.
  for (const std::string& route : {path + "/documents", path + "/documents/Cow"}) {
    Answer refused = Call("PUT", route, ada_token, huge);
    EXPECT_EQ(refused.status, 413) << route;
    EXPECT_THAT(refused.json().value("error", ""), StartsWith("request body too large: "));
  }
  EXPECT_EQ(Call("GET", path + "/documents", ada_token).body, before);

  // One byte over the limit is refused and exactly the limit is accepted below, which pins the
  // boundary as inclusive.
  Answer big = Call("PUT", path + "/documents/template?entity=Cow", ada_token,
                    std::string(kTemplateBodyLimit + 1, 'x'));
  EXPECT_EQ(big.status, 413);
  EXPECT_FALSE(fs::exists(folder / "templates" / "Cow.md"));
  // At the limit it is written.
  EXPECT_EQ(Call("PUT", path + "/documents/template?entity=Cow", ada_token, std::string(kTemplateBodyLimit, 'x')).status,
            200);
}

// Each write builds on the files and the spec left by the one before. At the end one template file
// remains, and the spec names it.
TEST_F(DocumentsTest, WritingATemplateKeepsOneFormatAndPointsTheSpecAtIt) {
  // The format is checked before the scenario is looked up.
  Answer pdf = Call("PUT", "/scenarios/acme/ada/nothing/documents/template?format=pdf", ada_token, std::string("x"));
  EXPECT_EQ(pdf.status, 400);
  EXPECT_EQ(pdf.json()["error"], "format must be \"md\", \"html\", or \"typ\"");
  // A template needs a spec to point at it, so a scenario without specs refuses the write even
  // though the entity is named.
  Answer no_specs = Call("PUT", path + "/documents/template?entity=Cow", ada_token, std::string("x"));
  EXPECT_EQ(no_specs.status, 404);
  EXPECT_EQ(no_specs.json()["error"], "scenario has no document specs: herd");

  ASSERT_EQ(Call("PUT", path + "/documents", ada_token, std::string(kCowSpecs)).status, 200);
  // Neither entity nor spec: the first spec's entity.
  Answer md = Call("PUT", path + "/documents/template", ada_token, std::string("# {{.Title}}\n"));
  ASSERT_EQ(md.status, 200) << md.body;
  EXPECT_EQ(md.body, "{\"entity\":\"Cow\",\"path\":\"templates/Cow.md\"}\n");
  // The spec name stands in for the entity: cow_card belongs to Cow, so the file is Cow.typ. The
  // earlier Cow.md must be gone, or the entity would have two templates.
  ASSERT_EQ(Call("PUT", path + "/documents/template?spec=cow_card&format=typ", ada_token, std::string("= T\n")).status,
            200);
  EXPECT_TRUE(fs::exists(folder / "templates" / "Cow.typ"));
  EXPECT_FALSE(fs::exists(folder / "templates" / "Cow.md"));
  // Puts a second format back by hand, so the next write finds both Cow.md and Cow.typ and has to
  // remove each of them.
  Put(folder / "templates" / "Cow.md", "# stale\n");

  Answer html = Call("PUT", path + "/documents/template?entity=Cow&format=html", ada_token, std::string("<p>x</p>"));
  ASSERT_EQ(html.status, 200) << html.body;
  EXPECT_EQ(html.json()["path"], "templates/Cow.html");
  EXPECT_FALSE(fs::exists(folder / "templates" / "Cow.md"));
  EXPECT_FALSE(fs::exists(folder / "templates" / "Cow.typ"));
  // The stored spec, which had no template of its own at first, now names the file just written.
  EXPECT_EQ(Call("GET", path + "/documents/Cow", ada_token).json()["template"], "templates/Cow.html");

  // Without a format the spec's own file is read; with one, the entity's file of that format.
  Answer own = Call("GET", path + "/documents/template?entity=Cow", ada_token);
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.body, "<p>x</p>");
  EXPECT_EQ(own.Header("Content-Type"), "text/plain; charset=utf-8");
  // The write in HTML removed Cow.md, so asking for that format finds nothing although the entity
  // does have a template.
  Answer as_md = Call("GET", path + "/documents/template?entity=Cow&format=md", ada_token);
  EXPECT_EQ(as_md.status, 404);
  EXPECT_EQ(as_md.json()["error"], "no template for entity: Cow");

  // An unknown spec name does not fall back to the first spec; it leads to no entity, as the
  // quoted text in the error shows.
  Answer unknown = Call("PUT", path + "/documents/template?spec=nope", ada_token, std::string("x"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["error"], "no spec for entity \"\"");
  // Reading requires the entity, whereas the write above without one fell back to the first spec.
  EXPECT_EQ(Call("GET", path + "/documents/template", ada_token).json()["error"], "entity query param is required");
  // An entity that climbs out of templates/ would write beside the scenario file.
  for (std::string_view method : {"GET", "PUT"}) {
    // %2F decodes to a slash, so the entity is "../herd" and its file would be
    // templates/../herd.md, which is herd.md in the scenario folder. The check after the loop
    // looks for exactly that file.
    Answer climb = Call(method, path + "/documents/template?entity=..%2Fherd", ada_token,
                        method == "PUT" ? std::optional<std::string>("x") : std::nullopt);
    EXPECT_EQ(climb.status, 400) << method;
    EXPECT_EQ(climb.json()["error"], "invalid entity");
  }
  EXPECT_FALSE(fs::exists(folder / "herd.md"));
}

// Compares two scaffolds of one spec, without and with an experiment, after the refusals for
// missing specs and a missing scenario.
TEST_F(DocumentsTest, TheScaffoldUsesTheFirstSpecOrTheNamedExperimentsData) {
  Answer none = Call("POST", path + "/documents/template-scaffold", ada_token);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.json()["error"], "scenario has no document specs: herd");
  EXPECT_EQ(Call("POST", "/scenarios/acme/ada/nothing/documents/template-scaffold", ada_token).json()["error"],
            "unknown scenario: nothing");

  ASSERT_EQ(Call("PUT", path + "/documents", ada_token, std::string(kCowSpecs)).status, 200);
  Answer first = Call("POST", path + "/documents/template-scaffold", ada_token);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.Header("Content-Type"), "text/plain; charset=utf-8");
  // The heading comes from the section declared for Cow, the first spec in the stored
  // configuration.
  EXPECT_THAT(first.body, HasSubstr("## Cow"));

  Answer unknown = Call("POST", path + "/documents/template-scaffold", ada_token, std::string("{\"spec_name\":\"x\"}"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json()["error"], "spec not found: x");

  const std::string id = ExperimentID();
  // 36 is the length of a UUID in text form; the check stops the test before it builds requests
  // from an id that was not found.
  ASSERT_EQ(id.size(), 36u);
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The upper-case form differs from the real id in letter case alone and still finds nothing, so
  // the id has to be sent as the server spells it.
  for (const std::string& other : {std::string("00000000-0000-0000-0000-000000000000"), upper}) {
    Answer wrong = Call("POST", path + "/documents/template-scaffold", ada_token,
                        "{\"experiment_id\":\"" + other + "\"}");
    EXPECT_EQ(wrong.status, 404) << other << ": " << wrong.body;
  }
  Answer with_data = Call("POST", path + "/documents/template-scaffold", ada_token,
                          "{\"spec_name\":\"cow_card\",\"experiment_id\":\"" + id + "\"}");
  ASSERT_EQ(with_data.status, 200) << with_data.body;
  // The same spec with one of the run's cows as example values.
  EXPECT_THAT(with_data.body, HasSubstr("## Cow"));
  // Spec and heading are the same as before, so the difference must come from the experiment's
  // data.
  EXPECT_NE(with_data.body, first.body);
}

}  // namespace
}  // namespace ot::documentsapi::testing

namespace ot::documentsapi::testing {
namespace {

// Uses a scenario that root publishes and ada can read. A personal scenario would not do, since
// another caller gets a 404 there and never reaches the read-only check.
TEST_F(DocumentsTest, AReaderCannotChangeSpecsOrTemplates) {
  Answer deployed = Deploy(scenario::testing::Herd("shown"), root_token, Query(acme.ID.String(), acme_published.ID.String()));
  ASSERT_EQ(deployed.status, 201) << deployed.body;
  const std::string published = PathOf(deployed);
  ASSERT_EQ(Call("PUT", published + "/documents", root_token, std::string(kCowSpecs)).status, 200);
  // Proves that ada can see the scenario; without it the refusals below could come from a failed
  // lookup.
  ASSERT_EQ(Call("GET", published + "/documents", ada_token).status, 200);
  const std::string one_spec = "name: card\nsections:\n  - {type: fields, heading: C, fields: [{key: ID}]}\n";
  struct Case {
    std::string method, route;
    std::optional<std::string> body;
  };
  // Each body is valid by itself, so the 403 cannot be confused with a parse error, which the spec
  // routes report first.
  const Case cases[] = {
      {"PUT", published + "/documents", std::string(kCowSpecs)},
      {"PUT", published + "/documents/Cow", one_spec},
      {"DELETE", published + "/documents/Cow", std::nullopt},
      {"PUT", published + "/documents/template?entity=Cow", std::string("# x")},
  };
  for (const Case& c : cases) {
    Answer refused = Call(c.method, c.route, ada_token, c.body);
    EXPECT_EQ(refused.status, 403) << c.method << " " << c.route << " → " << refused.body;
    EXPECT_EQ(refused.json().value("error", ""), "scenario is read-only") << c.route;
  }
  // The refused template write must not leave a file behind either.
  EXPECT_FALSE(fs::exists(Folder(published) / "templates" / "Cow.md"));
}

}  // namespace
}  // namespace ot::documentsapi::testing
