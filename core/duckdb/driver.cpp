/*
 * Runs SQL through DuckDB's C interface. A database is opened from a path with URL-style settings
 * and hands out connections; a connection either runs a text to its end or returns a cursor that
 * streams the result as rows or as Arrow arrays. Database and connections share one engine handle,
 * which closes when its last holder lets go. Statements in one text run in order, and arguments go
 * to the last. A watcher thread interrupts the engine when the context ends, for as long as the
 * call or cursor lives.
 */
#include "core/duckdb/driver.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "base/arrow/c_data.h"
#include "base/printfmt/printfmt.h"
#include "core/duckdb/engine_error.h"
#include "core/duckdb/scan.h"

namespace ot::duckdb {

// Held through shared_ptr by the database and each of its connections, so the engine is closed by
// whichever goes last. A null handle is fine: duckdb_close ignores it.
struct Database::Shared {
  duckdb_database db = nullptr;
  ~Shared() { duckdb_close(&db); }
};

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit; callers must test for the negative
// value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// URL query decoding: "+" is a blank, "%XX" a byte.
Result<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must be there: for "%4" the size is 2 and i + 2 is 2, so it is refused before
      // reading past the end.
      if (i + 2 >= text.size()) return Fail(printfmt::Sprintf("invalid URL escape %q", text.substr(i)));
      int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
      if (hi < 0 || lo < 0) return Fail(printfmt::Sprintf("invalid URL escape %q", text.substr(i, 3)));
      // For "%2F" the digits are 2 and 15, which makes 2 * 16 + 15 = 47, a slash. The loop's own
      // step then passes the percent sign, and the extra 2 pass the digits.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

struct DSN {
  std::string path;
  // Kept as a list, so the settings reach the engine in the order written and a repeated key is
  // set again.
  std::vector<std::pair<std::string, std::string>> settings;
};

Result<DSN> ParseDSN(std::string_view dsn) {
  DSN out;
  size_t mark = dsn.find('?');
  // The path is taken literally, so "+" and "%" in it stand for themselves; only the settings are
  // unescaped. Without a "?" the mark is npos and substr takes the whole text.
  out.path = std::string(dsn.substr(0, mark));
  if (mark == std::string_view::npos) return out;
  std::string_view query = dsn.substr(mark + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Skips the gaps left by "&&" or a "&" at either end.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Unescaping comes after the split, so a value may hold "&" or "=" written as %26 or %3D. A
    // key without "=" gets an empty value.
    OT_ASSIGN_OR_RETURN(std::string key, Unescape(pair.substr(0, eq)));
    OT_ASSIGN_OR_RETURN(std::string value, Unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1)));
    out.settings.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

// A prepared statement, destroyed on scope exit.
struct Prepared {
  duckdb_prepared_statement stmt = nullptr;
  Prepared() = default;
  Prepared(const Prepared&) = delete;
  ~Prepared() { duckdb_destroy_prepare(&stmt); }
};

// Owns the parsed statements, and with them the parser's error text, which therefore has to be
// copied out before this goes.
struct Extracted {
  duckdb_extracted_statements stmts = nullptr;
  Extracted() = default;
  Extracted(const Extracted&) = delete;
  ~Extracted() { duckdb_destroy_extracted(&stmts); }
};

Status Bind(duckdb_prepared_statement stmt, std::span<const Value> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // The engine counts parameters from 1.
    idx_t index = i + 1;
    const Value::Data& data = args[i].data;
    duckdb_state state = DuckDBError;
    if (std::holds_alternative<std::monostate>(data)) {
      state = duckdb_bind_null(stmt, index);
    } else if (auto* b = std::get_if<bool>(&data)) {
      state = duckdb_bind_boolean(stmt, index, *b);
    } else if (auto* i64 = std::get_if<int64_t>(&data)) {
      state = duckdb_bind_int64(stmt, index, *i64);
    } else if (auto* u64 = std::get_if<uint64_t>(&data)) {
      state = duckdb_bind_uint64(stmt, index, *u64);
    } else if (auto* d = std::get_if<double>(&data)) {
      state = duckdb_bind_double(stmt, index, *d);
    } else if (auto* s = std::get_if<std::string>(&data)) {
      // Passed with its length, so a NUL inside the text does not cut it short.
      state = duckdb_bind_varchar_length(stmt, index, s->data(), s->size());
    } else if (auto* n = std::get_if<Number>(&data)) {
      // Goes over as text, so no digit is lost to a double.
      state = duckdb_bind_varchar_length(stmt, index, n->text.data(), n->text.size());
    } else if (auto* t = std::get_if<Time>(&data)) {
      // Microseconds since the epoch: 1 second and 500'000'000 nanoseconds give 1'000'000 +
      // 500'000 = 1'500'000. Anything finer than a microsecond is dropped.
      state = duckdb_bind_timestamp(stmt, index, duckdb_timestamp{t->seconds * 1'000'000 + t->nanos / 1000});
    } else if (auto* iv = std::get_if<Interval>(&data)) {
      state = duckdb_bind_interval(stmt, index, duckdb_interval{iv->months, iv->days, iv->micros});
    } else {
      // Lists, structs and maps end up here.
      return Fail(printfmt::Sprintf("unsupported argument %d: nested values cannot be bound", static_cast<int>(index)));
    }
    if (state == DuckDBError) {
      const char* message = duckdb_prepare_error(stmt);
      return Fail(
          printfmt::Sprintf("binding argument %d: %s", static_cast<int>(index), message != nullptr ? message : "refused"));
    }
  }
  return {};
}

// Prepares every statement of `sql`, runs all but the last, and returns the last one prepared and
// bound with `args`.
Status PrepareLast(duckdb_connection conn, std::string_view sql, std::span<const Value> args, Prepared& last) {
  // The engine reads the text up to its first NUL, so a NUL would silently cut the statement.
  if (sql.find('\0') != std::string_view::npos) return Fail("the statement holds a NUL byte");
  Extracted extracted;
  // The C interface wants NUL-terminated text, which a string_view does not promise.
  std::string text(sql);
  idx_t count = duckdb_extract_statements(conn, text.c_str(), &extracted.stmts);
  // No statements can mean two things: the text did not parse, and then there is a message, or it
  // held nothing but blanks and comments.
  if (count == 0) {
    const char* message = duckdb_extract_statements_error(extracted.stmts);
    if (message != nullptr) return Fail(EngineFailure(message));
    return Fail("empty query");
  }
  // Each statement is prepared only after the ones before it have run, so "CREATE TABLE k ...;
  // INSERT INTO k ..." works: the INSERT could not be prepared before the table exists. Nothing
  // here undoes the earlier statements when a later one fails.
  for (idx_t i = 0; i < count; ++i) {
    Prepared prepared;
    if (duckdb_prepare_extracted_statement(conn, extracted.stmts, i, &prepared.stmt) == DuckDBError) {
      const char* message = duckdb_prepare_error(prepared.stmt);
      return Fail(EngineFailure(message != nullptr ? message : "preparing statement failed"));
    }
    idx_t want = duckdb_nparams(prepared.stmt);
    if (i + 1 < count) {
      if (want > 0) {
        return Fail("parameters are only supported in the last statement of a multi-statement query");
      }
      duckdb_result result;
      duckdb_state state = duckdb_execute_prepared(prepared.stmt, &result);
      // The failure is built before the result is destroyed, because the message belongs to the
      // result.
      std::optional<Error> failure;
      if (state == DuckDBError)
        failure =
            EngineFailure(static_cast<ErrorType>(duckdb_result_error_type(&result)), duckdb_result_error(&result));
      duckdb_destroy_result(&result);
      if (failure) return Fail(*failure);
      continue;
    }
    // Checked only when the last statement is reached, so with a wrong count the statements before
    // it have already taken effect.
    if (want != args.size()) {
      return Fail(printfmt::Sprintf("incorrect argument count for command: have %d want %d", static_cast<int>(args.size()),
                                 static_cast<int>(want)));
    }
    OT_RETURN_IF_ERROR(Bind(prepared.stmt, args));
    // Hands the statement to the caller and leaves this holder with the caller's old handle, so
    // the destructor does not free the one just given away.
    std::swap(last.stmt, prepared.stmt);
  }
  return {};
}

// Call it before destroying the result, whose message it reads.
Error ResultFailure(duckdb_result& result) {
  const char* message = duckdb_result_error(&result);
  return EngineFailure(static_cast<ErrorType>(duckdb_result_error_type(&result)),
                       message != nullptr ? message : "query failed");
}

}  // namespace

Result<std::shared_ptr<Database>> Database::Open(std::string_view dsn, ConnInit init) {
  OT_ASSIGN_OR_RETURN(DSN parsed, ParseDSN(dsn));
  duckdb_config config = nullptr;
  if (duckdb_create_config(&config) == DuckDBError) return Fail("creating the database configuration failed");
  for (const auto& [key, value] : parsed.settings) {
    // The configuration is not tied to a scope, so each way out below has to destroy it by hand.
    if (duckdb_set_config(config, key.c_str(), value.c_str()) == DuckDBError) {
      duckdb_destroy_config(&config);
      return Fail(printfmt::Sprintf("setting %s=%q: unknown setting or invalid value", key, value));
    }
  }
  auto shared = std::make_shared<Shared>();
  char* message = nullptr;
  // A null path asks for an in-memory database; an empty path and ":memory:" both lead there.
  const char* path = parsed.path.empty() || parsed.path == ":memory:" ? nullptr : parsed.path.c_str();
  duckdb_state state = duckdb_open_ext(path, &shared->db, config, &message);
  duckdb_destroy_config(&config);
  if (state == DuckDBError) {
    std::string text = message != nullptr ? message : "opening the database failed";
    // The engine allocated the message, so it is copied first and then freed with the engine's own
    // function.
    duckdb_free(message);
    // Nothing was opened, so the destructor must find no handle to close.
    shared->db = nullptr;
    return Fail(EngineFailure(text));
  }
  auto db = std::make_shared<Database>();
  db->shared_ = std::move(shared);
  // Only stored here; it runs on each new connection.
  db->init_ = std::move(init);
  return db;
}

Result<Conn> Database::Connect(const Context& ctx) {
  OT_RETURN_IF_ERROR(ctx.Err());
  if (shared_ == nullptr) return Fail("database is closed");
  Conn conn;
  if (duckdb_connect(shared_->db, &conn.conn_) == DuckDBError) return Fail("connecting to the database failed");
  // Set before the start-up step, so the connection already holds its share of the database while
  // the step uses it. If the step fails, its error is returned and the connection is dropped.
  conn.db_ = shared_;
  if (init_) OT_RETURN_IF_ERROR(init_(conn));
  return conn;
}

Status Database::Close() {
  // Gives up only this object's share: open connections go on working, while a new Connect is
  // refused. A second call changes nothing.
  shared_.reset();
  return {};
}

Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    // The old connection is closed first, or its handle would be lost. The source is left with
    // null, so only one of the two disconnects.
    Close();
    db_ = std::move(other.db_);
    conn_ = std::exchange(other.conn_, nullptr);
  }
  return *this;
}

void Conn::Close() {
  // Disconnecting must precede the reset below, since dropping the last share closes the whole
  // database.
  if (conn_ != nullptr) duckdb_disconnect(&conn_);
  conn_ = nullptr;
  db_.reset();
}

Interrupter::Interrupter(const Context& ctx, duckdb_connection conn) {
  // A context that can never end needs no watcher, which spares a thread per statement.
  if (!ctx.CanEnd()) return;
  // The context is copied into the thread, but the connection is a bare handle that must outlive
  // it. Destroying the jthread requests a stop and joins, so no interrupt is sent after that.
  watcher_ = std::jthread([ctx, conn](std::stop_token stop) {
    if (!ctx.Wait(stop)) return;
    // The engine clears a pending interrupt when a statement starts, so keep interrupting until
    // the statement's owner is done with it.
    std::mutex mu;
    // The _any variant is needed because a plain condition_variable cannot wait on a stop token.
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate never holds, so wait_for returns false on a timeout and on a stop alike; the
    // stop_requested test is what ends the loop. A stop also wakes the wait early, so the owner
    // need not sit out the 5 ms.
    do {
      duckdb_interrupt(conn);
    } while (!cv.wait_for(lock, stop, std::chrono::milliseconds(5), [] { return false; }) && !stop.stop_requested());
  });
}

Status Conn::Exec(const Context& ctx, std::string_view sql, std::span<const Value> args) {
  OT_RETURN_IF_ERROR(ctx.Err());
  if (conn_ == nullptr) return Fail("connection is closed");
  // Declared before the statement, so it is destroyed after it and also covers preparing and any
  // earlier statements of the text.
  Interrupter interrupter(ctx, conn_);
  Prepared last;
  OT_RETURN_IF_ERROR(PrepareLast(conn_, sql, args, last));
  duckdb_result result;
  duckdb_state state = duckdb_execute_prepared(last.stmt, &result);
  std::optional<Error> failure;
  if (state == DuckDBError) failure = ResultFailure(result);
  duckdb_destroy_result(&result);
  if (failure) return Fail(*failure);
  return {};
}

Result<Cursor> Conn::Query(const Context& ctx, std::string_view sql, std::span<const Value> args) {
  OT_RETURN_IF_ERROR(ctx.Err());
  if (conn_ == nullptr) return Fail("connection is closed");
  Cursor cursor;
  // Owned by the cursor and not by this call: a streaming result is still being computed while
  // rows are fetched, so the context has to be able to stop those reads too.
  cursor.interrupter_ = std::make_unique<Interrupter>(ctx, conn_);
  Prepared last;
  OT_RETURN_IF_ERROR(PrepareLast(conn_, sql, args, last));
  duckdb_state state = duckdb_execute_prepared_streaming(last.stmt, &cursor.result_);
  // Set before the state is looked at, so that a failed result is destroyed with the cursor as
  // well.
  cursor.has_result_ = true;
  if (state == DuckDBError) return Fail(ResultFailure(cursor.result_));
  idx_t columns = duckdb_column_count(&cursor.result_);
  for (idx_t i = 0; i < columns; ++i) {
    const char* name = duckdb_column_name(&cursor.result_, i);
    cursor.columns_.emplace_back(name != nullptr ? name : "");
    // Each type is a handle the cursor owns and frees on release.
    cursor.types_.push_back(duckdb_column_logical_type(&cursor.result_, i));
  }
  return cursor;
}

Cursor& Cursor::operator=(Cursor&& other) noexcept {
  if (this != &other) {
    Release();
    interrupter_ = std::move(other.interrupter_);
    // The result is a plain struct and is merely copied, so both cursors hold it for a moment;
    // clearing the source's flag is what passes on the duty to destroy it.
    result_ = other.result_;
    has_result_ = std::exchange(other.has_result_, false);
    columns_ = std::move(other.columns_);
    types_ = std::move(other.types_);
    chunk_ = std::exchange(other.chunk_, nullptr);
    chunk_size_ = std::exchange(other.chunk_size_, 0);
    position_ = std::exchange(other.position_, 0);
  }
  return *this;
}

Cursor::~Cursor() { Release(); }

// Clears each handle or flag as it frees it, so running it again, as an assignment followed by
// destruction does, frees nothing twice.
void Cursor::Release() {
  if (chunk_ != nullptr) duckdb_destroy_data_chunk(&chunk_);
  chunk_ = nullptr;
  for (auto& type : types_) duckdb_destroy_logical_type(&type);
  types_.clear();
  if (has_result_) duckdb_destroy_result(&result_);
  has_result_ = false;
  interrupter_.reset();  // after the result: the interrupt covers the whole read
}

Result<bool> Cursor::Next() {
  if (!has_result_) return false;
  // A loop and not an if, so that empty chunks are skipped. With a chunk of 2 rows the position
  // goes 0, 1, 2, and the third call finds 2 >= 2 and fetches the next one.
  while (chunk_ == nullptr || position_ >= chunk_size_) {
    if (chunk_ != nullptr) duckdb_destroy_data_chunk(&chunk_);
    chunk_ = duckdb_fetch_chunk(result_);
    position_ = 0;
    if (chunk_ == nullptr) {
      // A missing chunk means either the end or a failure partway through the stream; only the
      // result's error tells them apart.
      if (duckdb_result_error(&result_) != nullptr) return Fail(ResultFailure(result_));
      return false;
    }
    chunk_size_ = duckdb_data_chunk_get_size(chunk_);
  }
  // The position counts rows already handed out, so the current row is at position - 1 and 0 means
  // that none has been taken yet.
  ++position_;
  return true;
}

Status Cursor::Scan(std::vector<Value>& row) {
  // Next must have returned true first; before the first row and after the end there is nothing to
  // read.
  if (chunk_ == nullptr || position_ == 0) return Fail("no current row");
  row.clear();
  row.reserve(types_.size());
  for (idx_t column = 0; column < types_.size(); ++column) {
    duckdb_vector vector = duckdb_data_chunk_get_vector(chunk_, column);
    // If a column cannot be read, the row keeps the values of the columns before it, so it should
    // not be used after a failure.
    OT_ASSIGN_OR_RETURN(Value value, ReadValue(vector, types_[column], position_ - 1));
    row.push_back(std::move(value));
  }
  return {};
}

namespace {

// The message of an Arrow conversion failure, with the error data destroyed; none on success.
std::optional<Error> ConversionFailure(duckdb_error_data error) {
  // Null error data stands for success. Otherwise the data is destroyed even when it carries no
  // error, and only after its message has been taken.
  if (error == nullptr) return std::nullopt;
  std::optional<Error> failure;
  if (duckdb_error_data_has_error(error)) {
    const char* message = duckdb_error_data_message(error);
    failure = EngineFailure(static_cast<ErrorType>(duckdb_error_data_error_type(error)),
                            message != nullptr ? message : "arrow conversion failed");
  }
  duckdb_destroy_error_data(&error);
  return failure;
}

}  // namespace

Status Cursor::ExportSchema(ArrowSchema* out) {
  if (!has_result_) return Fail("no result");
  std::vector<const char*> names;
  names.reserve(columns_.size());
  // These pointers borrow from the column names, so the cursor must stay unchanged until the
  // conversion below is done.
  for (const std::string& name : columns_) names.push_back(name.c_str());
  duckdb_arrow_options options = duckdb_result_get_arrow_options(&result_);
  auto failure = ConversionFailure(duckdb_to_arrow_schema(options, types_.data(), names.data(), types_.size(), out));
  duckdb_destroy_arrow_options(&options);
  if (failure) return Fail(*failure);
  return {};
}

Result<bool> Cursor::NextArray(ArrowArray* out) {
  if (!has_result_) return false;
  // Drops any chunk that row reading was in the middle of: after a switch from Next to this call,
  // its unread rows are skipped. Unlike Next, it does not pass over an empty chunk but hands it on
  // as an array without rows.
  if (chunk_ != nullptr) duckdb_destroy_data_chunk(&chunk_);
  chunk_ = duckdb_fetch_chunk(result_);
  position_ = 0;
  chunk_size_ = 0;
  if (chunk_ == nullptr) {
    if (duckdb_result_error(&result_) != nullptr) return Fail(ResultFailure(result_));
    return false;
  }
  duckdb_arrow_options options = duckdb_result_get_arrow_options(&result_);
  auto failure = ConversionFailure(duckdb_data_chunk_to_arrow(options, chunk_, out));
  duckdb_destroy_arrow_options(&options);
  // The chunk is let go only after its conversion, and on failure too. With none left, Scan
  // refuses and a later Next starts on a new chunk.
  duckdb_destroy_data_chunk(&chunk_);
  if (failure) return Fail(*failure);
  return true;
}

}  // namespace ot::duckdb
