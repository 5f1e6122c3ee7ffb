#pragma once
// A thin RAII layer over the SQLite C API: one connection, prepared
// statements with bound parameters (never SQL built from outside text).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace velkor::cloud {

class SqliteDb {
public:
    // Opens (creating if needed) the database file; throws std::runtime_error.
    explicit SqliteDb(const std::filesystem::path& file);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs one or more statements without parameters; throws on failure.
    void exec(const std::string& sql);
    long long last_insert_id() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class SqliteStatement {
public:
    SqliteStatement(SqliteDb& db, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    SqliteStatement& bind(int index, const std::string& value);
    SqliteStatement& bind(int index, long long value);
    SqliteStatement& bind(int index, double value);
    SqliteStatement& bind(int index, const std::optional<std::string>& value);
    SqliteStatement& bind(int index, const std::optional<long long>& value);
    SqliteStatement& bind_null(int index);

    // True when a row is ready; false when the statement is done. Throws on
    // failure, with the constraint error code kept for callers that care.
    bool step();
    int changes() const;

    // Columns are numbered from 0.
    std::optional<std::string> text(int column) const;
    std::optional<long long> integer(int column) const;
    std::optional<double> real(int column) const;

private:
    SqliteDb& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Thrown by SqliteStatement::step when a UNIQUE or PRIMARY KEY rule refuses a row.
struct SqliteConstraintError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace velkor::cloud
