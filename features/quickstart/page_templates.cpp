// The three page designs of a quickstart document. Each is a whole HTML page with its own style
// sheet; the accent colour, the rows and the narrative heading are its only substitutions. Rows
// show a label (escaped for HTML) and read the value through the document renderer's field map.
#include <string>

#include "base/printfmt/printfmt.h"
#include "features/quickstart/docs.h"

namespace ot::quickstart {
namespace {

// One row of each design: the label fills the first placeholder, the quoted key the second.
constexpr const char* kRecordCardRow = "  <dt>%s</dt><dd>{{index .Fields %q}}</dd>\n";
// The literal must keep exactly two placeholders, since Rows passes two arguments whatever design
// it is given. With %q the key arrives already in quotes, so a key age gives index .Fields "age"
// inside the braces.
constexpr const char* kReportRow = "    <tr><th>%s</th><td>{{index .Fields %q}}</td></tr>\n";
constexpr const char* kCertificateRow =
    "  <div class=\"row\"><span class=\"k\">%s</span><span class=\"v\">{{index .Fields %q}}</span></div>\n";

// Builds the block of rows that a page takes as one argument. Formatting happens in two passes:
// Sprintf fills the percent placeholders here, while the double-brace actions pass through
// untouched for the document renderer to resolve later. An empty list gives an empty string, which
// leaves the page with its list or table but no rows in it.
std::string Rows(const char* line, const std::vector<DocField>& rows) {
  std::string out;
  // The label becomes page text and so is escaped for HTML, while the key sits inside a template
  // action and needs quoting instead. Escaping the key as well would change the name looked up in
  // the field map.
  for (const DocField& row : rows) out += printfmt::Sprintf(line, HTMLEscape(row.Label), row.Key);
  return out;
}

// Arguments are matched to placeholders by position: the bar colour, the note border colour, the
// rows, then the quoted narrative key. Moving a style rule that holds a placeholder therefore
// means moving its argument too. A literal percent sign has to be doubled, so 40%% comes out as
// 40%. The with block leaves out the whole note box when the narrative is empty.
std::string RecordCardHTML(std::string_view accent, const std::vector<DocField>& rows, std::string_view heading) {
  return printfmt::Sprintf(R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>{{.Title}}</title>
<style>
  body { font-family: -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif; background: #f4f4f5; margin: 0; padding: 32px; color: #1f2328; }
  .card { max-width: 640px; margin: 0 auto; background: #ffffff; border: 1px solid #d9dce1; border-radius: 12px; overflow: hidden; }
  .bar { height: 6px; background: %s; }
  header { padding: 20px 24px 8px; }
  h1 { margin: 0; font-size: 22px; }
  .id { color: #6b7280; font-size: 13px; margin-top: 4px; }
  dl { display: grid; grid-template-columns: 40%% 60%%; margin: 0; padding: 12px 24px 20px; row-gap: 8px; }
  dt { color: #6b7280; text-transform: uppercase; font-size: 12px; letter-spacing: 0.04em; }
  dd { margin: 0; }
  .note { margin: 0 24px 24px; padding: 12px 16px; background: #f8f8f9; border-left: 3px solid %s; font-size: 14px; }
</style>
</head>
<body>
<div class="card">
<div class="bar"></div>
<header>
  <h1>{{.Title}}</h1>
  <div class="id">{{.EntityID}}</div>
</header>
<dl>
%s</dl>
{{with index .Narratives %q}}<div class="note">{{.}}</div>{{end}}
</div>
</body>
</html>
)",
                           accent, accent, Rows(kRecordCardRow, rows), heading);
}

// The heading is passed twice in different forms: escaped for HTML as the visible section title,
// and unescaped but quoted as the key into the narratives. Using the escaped form for both would
// miss the narrative of a heading that holds an ampersand. Unlike the other two designs, this one
// keeps its title and narrative block even when the narrative is empty.
std::string ReportHTML(std::string_view accent, const std::vector<DocField>& rows, std::string_view heading) {
  return printfmt::Sprintf(R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>{{.Title}}</title>
<style>
  body { font-family: Georgia, "Times New Roman", serif; background: #ffffff; margin: 0; padding: 40px; color: #222222; }
  main { max-width: 720px; margin: 0 auto; }
  h1 { margin: 0 0 6px; padding-bottom: 10px; border-bottom: 3px solid %s; font-size: 28px; font-weight: normal; }
  .ref { color: #555555; font-size: 14px; margin-bottom: 28px; }
  h2 { color: %s; text-transform: uppercase; font-size: 12px; letter-spacing: 0.12em; margin: 24px 0 8px; }
  table { width: 100%%; border-collapse: collapse; }
  th { width: 38%%; text-align: left; font-weight: normal; color: #555555; }
  th, td { padding: 8px 4px; border-bottom: 1px solid #e5e5e5; vertical-align: top; }
  .narrative { line-height: 1.6; }
</style>
</head>
<body>
<main>
  <h1>{{.Title}}</h1>
  <div class="ref">Reference: {{.EntityID}}</div>
  <h2>Record</h2>
  <table>
%s  </table>
  <h2>%s</h2>
  <div class="narrative">{{index .Narratives %q}}</div>
</main>
</body>
</html>
)",
                           accent, accent, Rows(kReportRow, rows), HTMLEscape(heading), heading);
}

// The accent is passed three times, for the outer frame, the inner frame and the title, ahead of
// the rows and the narrative key. The citation has no visible heading, so the heading serves here
// only as a lookup key.
std::string CertificateHTML(std::string_view accent, const std::vector<DocField>& rows, std::string_view heading) {
  return printfmt::Sprintf(R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>{{.Title}}</title>
<style>
  body { font-family: Palatino, "Palatino Linotype", "Book Antiqua", serif; background: #fbfaf7; margin: 0; padding: 40px; color: #2b2b2b; }
  .frame { max-width: 680px; margin: 0 auto; border: 2px solid %s; padding: 6px; text-align: center; }
  .inner { border: 1px solid %s; padding: 36px 40px; }
  h1 { color: %s; font-size: 30px; margin: 0 0 8px; letter-spacing: 0.02em; }
  .id { color: #7a7a7a; font-size: 14px; margin-bottom: 28px; }
  .rows { text-align: left; margin: 0 auto; max-width: 480px; }
  .row { display: flex; justify-content: space-between; padding: 6px 0; border-bottom: 1px dotted #cfcfcf; }
  .k { color: #7a7a7a; text-transform: uppercase; font-size: 12px; letter-spacing: 0.08em; }
  .citation { font-style: italic; margin-top: 28px; line-height: 1.6; }
</style>
</head>
<body>
<div class="frame"><div class="inner">
  <h1>{{.Title}}</h1>
  <div class="id">{{.EntityID}}</div>
<div class="rows">
%s</div>
{{with index .Narratives %q}}<div class="citation">{{.}}</div>{{end}}
</div></div>
</body>
</html>
)",
                           accent, accent, accent, Rows(kCertificateRow, rows), heading);
}

}  // namespace

// Matches the archetype exactly, case included, and falls back to the record card, so record-card,
// an empty name and Report all get that design. The accent goes into the style sheet as it stands
// and must be a valid CSS colour.
std::string RenderArchetype(std::string_view archetype, std::string_view accent, const std::vector<DocField>& rows) {
  const std::string_view heading = NarrativeHeading(archetype);
  if (archetype == "report") return ReportHTML(accent, rows, heading);
  if (archetype == "certificate") return CertificateHTML(accent, rows, heading);
  return RecordCardHTML(accent, rows, heading);
}

}  // namespace ot::quickstart
