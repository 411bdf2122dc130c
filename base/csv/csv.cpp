#include "base/csv/csv.h"

#include "base/printfmt/printfmt.h"

namespace ot::csv {
namespace {

bool IsLeadingSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Walks the text once, appending fields to the records. Lines count from 1.
class Parser {
 public:
  Parser(std::string_view data, LeadingSpace leading, std::string& text, std::vector<size_t>& ends)
      : data_(data), leading_(leading), text_(text), ends_(ends) {}

  bool AtEnd() const { return pos_ >= data_.size(); }

  // Skips one line that holds nothing at all; false when the next line has something.
  bool SkipBlankLine() {
    if (const size_t n = LineEndLength(); n > 0) {
      NewLine(pos_ + n);
      return true;
    }
    return false;
  }

  // Reads one record and its line end; returns its field count.
  Result<size_t> Record() {
    size_t fields = 0;
    while (true) {
      if (leading_ == LeadingSpace::kDrop) {
        while (!AtEnd() && IsLeadingSpace(data_[pos_])) ++pos_;
      }
      Status field = !AtEnd() && data_[pos_] == '"' ? QuotedField() : PlainField();
      if (!field.ok()) return std::unexpected(field.error());
      ends_.push_back(text_.size());
      ++fields;
      if (!AtEnd() && data_[pos_] == ',') {
        ++pos_;
        continue;
      }
      // The field ended at a line end or at the end of the text.
      NewLine(pos_ + LineEndLength());
      return fields;
    }
  }

  size_t line() const { return line_; }

 private:
  // The length of the line end at the position: 2 for "\r\n", 1 for "\n" or a lone "\r" (the
  // line end of files saved with carriage returns alone), 0 otherwise.
  size_t LineEndLength() const {
    if (AtEnd()) return 0;
    if (data_[pos_] == '\n') return 1;
    if (data_[pos_] == '\r') return pos_ + 1 < data_.size() && data_[pos_ + 1] == '\n' ? 2 : 1;
    return 0;
  }

  void NewLine(size_t next) {
    pos_ = next;
    ++line_;
    line_start_ = pos_;
  }

  size_t Column() const { return pos_ - line_start_ + 1; }

  Status PlainField() {
    const size_t start = pos_;
    while (!AtEnd() && data_[pos_] != ',' && LineEndLength() == 0) {
      if (data_[pos_] == '"') {
        return Fail(printfmt::Sprintf("line %d, column %d: bare \" in a field that is not quoted", line_, Column()));
      }
      ++pos_;
    }
    text_.append(data_.substr(start, pos_ - start));  // a field without quotes is its own text
    return {};
  }

  Status QuotedField() {
    const size_t opened_on = line_;
    ++pos_;  // the opening quote
    while (true) {
      if (AtEnd()) return Fail(printfmt::Sprintf("line %d: the quoted field opened here is never closed", opened_on));
      const char c = data_[pos_];
      if (c == '"') {
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '"') {
          text_ += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;  // the closing quote
        break;
      }
      if (const size_t n = LineEndLength(); n > 0) {
        text_ += '\n';
        NewLine(pos_ + n);
        continue;
      }
      text_ += c;
      ++pos_;
    }
    if (AtEnd() || data_[pos_] == ',' || LineEndLength() > 0) return {};
    return Fail(
        printfmt::Sprintf("line %d, column %d: %q after a closing quote; a quote inside a quoted field is "
                       "written twice",
                       line_, Column(), std::string(1, data_[pos_])));
  }

  std::string_view data_;
  LeadingSpace leading_;
  std::string& text_;
  std::vector<size_t>& ends_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
};

}  // namespace

std::string_view CsvRecords::Field(size_t record, size_t column) const {
  const size_t at = record * width_ + column;
  const size_t begin = at == 0 ? 0 : ends_[at - 1];
  return std::string_view(text_).substr(begin, ends_[at] - begin);
}

Result<CsvRecords> ParseCsv(std::string_view data, LeadingSpace leading) {
  CsvRecords records;
  Parser parser(data, leading, records.text_, records.ends_);
  while (!parser.AtEnd()) {
    if (parser.SkipBlankLine()) continue;
    const size_t line = parser.line();
    Result<size_t> fields = parser.Record();
    if (!fields) return std::unexpected(fields.error());
    if (records.width_ == 0) {
      records.width_ = *fields;
    } else if (*fields != records.width_) {
      return Fail(
          printfmt::Sprintf("line %d: record has %d fields, but the first record has %d", line, *fields, records.width_));
    }
  }
  return records;
}

}  // namespace ot::csv
