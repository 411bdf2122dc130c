// A reader of CSV text: RFC 4180 records separated by commas, fields quoted with double quotes.
//
//   Result<CsvRecords> records = ParseCsv("id, x\n\"a,1\", 2\n");
//   records->size();        // 2
//   records->Field(1, 0);   // "a,1"
//   records->Field(1, 1);   // "2": leading white space of a field is dropped
//
// The dialect: a quoted field may hold commas, doubled quotes ("" reads as ") and line breaks;
// a quote inside an unquoted field, or anything but a comma or a line end after a closing
// quote, is an error. "\r\n" and a lone "\r" end a line like "\n" (inside quotes too, where they
// read as "\n").
// By default leading spaces and tabs of every field are dropped, trailing ones kept, and a
// quote may open a field after them; with LeadingSpace::kKeep they stay part of the field, and
// a quote after them is a bare quote. An empty line is skipped; a line of spaces is a record of
// one field (empty when spaces are dropped). Every record must have as many fields as the
// first. There are no comment lines. Error texts name the line of the fault ("line 3: record
// has 2 fields, but the first record has 3").
//
// Pure functions; a CsvRecords is a plain value, read-only once parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::csv {

// What becomes of the white space that opens a field.
enum class LeadingSpace : uint8_t { kDrop, kKeep };

// The records of a CSV text. The fields are kept unescaped back to back in one buffer, so a
// large file costs little more than its own size.
class CsvRecords {
 public:
  // The number of records, blank lines not counted.
  size_t size() const { return width_ == 0 ? 0 : ends_.size() / width_; }
  // The number of fields of every record; 0 when there is none.
  size_t width() const { return width_; }
  // Field `column` of record `record`, unescaped; both must be in range. Valid while the
  // records live.
  std::string_view Field(size_t record, size_t column) const;

 private:
  friend Result<CsvRecords> ParseCsv(std::string_view data, LeadingSpace leading);

  std::string text_;          // every field's text, in record order
  std::vector<size_t> ends_;  // the end of each field in text_
  size_t width_ = 0;
};

// Parses `data` whole; the first fault ends the parse with an error naming its line.
Result<CsvRecords> ParseCsv(std::string_view data, LeadingSpace leading = LeadingSpace::kDrop);

}  // namespace ot::csv
