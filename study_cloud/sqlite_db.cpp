/*
 * Wraps the SQLite C API: SqliteDb owns one connection and SqliteStatement owns one prepared
 * statement on it, holding a reference to that SqliteDb, so the connection must outlive its
 * statements. Every failure becomes a std::runtime_error carrying SQLite's message, and step
 * raises SqliteConstraintError for constraint failures. Reads return std::nullopt for SQL NULL.
 */
#include "sqlite_db.h"

#include <stdexcept>

#include <sqlite3.h>

namespace velkor::cloud {

namespace {
// A null handle is taken to mean SQLite could not allocate one.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}
}  // namespace

SqliteDb::SqliteDb(const std::filesystem::path& file) {
    // SQLite takes UTF-8 file names on every platform.
    const std::u8string name = file.u8string();
    // A failed open can still hand back a handle holding the message, so it is read, then the
    // handle is closed and cleared.
    if (sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("cannot open database " + file.string() + ": " + message);
    }
    // Another process (the export) may read while the service writes.
    sqlite3_busy_timeout(db_, 5000);
}

SqliteDb::~SqliteDb() { sqlite3_close(db_); }

void SqliteDb::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied before sqlite3_free releases it.
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw std::runtime_error("database statement failed: " + message);
    }
}

// The rowid of the last successful insert on the whole connection, not of one statement.
long long SqliteDb::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

SqliteStatement::SqliteStatement(SqliteDb& db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
        fail(db.handle(), "cannot prepare statement");
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

SqliteStatement& SqliteStatement::bind(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so value may go away after the call; the
    // explicit length keeps embedded NUL bytes.
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        fail(db_.handle(), "cannot bind text");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, long long value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_.handle(), "cannot bind integer");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, double value) {
    if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) fail(db_.handle(), "cannot bind number");
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<std::string>& value) {
    // An empty optional binds SQL NULL.
    return value ? bind(index, *value) : bind_null(index);
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<long long>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

SqliteStatement& SqliteStatement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_.handle(), "cannot bind null");
    return *this;
}

bool SqliteStatement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    std::string message = sqlite3_errmsg(db_.handle());
    // Masking with 0xff reduces extended result codes to their primary code, so any constraint
    // failure of any kind lands here.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) throw SqliteConstraintError(message);
    throw std::runtime_error("database statement failed: " + message);
}

// Rows changed by the most recent finished INSERT, UPDATE or DELETE on the connection.
int SqliteStatement::changes() const { return sqlite3_changes(db_.handle()); }

std::optional<std::string> SqliteStatement::text(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    // The text pointer is read before the byte count, as SQLite reports the length of the text
    // form once converted; the length keeps embedded NUL bytes.
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return std::string(data, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<long long> SqliteStatement::integer(int column) const {
    // Checked first because SQLite reads NULL as 0, which the optional keeps apart.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
}

std::optional<double> SqliteStatement::real(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(stmt_, column);
}

}  // namespace velkor::cloud
