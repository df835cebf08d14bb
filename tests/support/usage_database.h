#pragma once
// A usage record as the gateway keeps it: SQLite in WAL mode, with rows
// still only in the write-ahead log while the writer keeps it open (no
// checkpoint), so a copy of the main file alone would miss them.

#include <sqlite3.h>

#include <string>

namespace lumbra::test {

class LiveUsageDatabase {
  public:
    LiveUsageDatabase(const std::string& file, int rows) {
        sqlite3_open(file.c_str(), &db_);
        Exec("PRAGMA journal_mode = WAL");
        Exec("PRAGMA wal_autocheckpoint = 0");
        Exec(
            "CREATE TABLE IF NOT EXISTS calls (id INTEGER PRIMARY KEY, provider TEXT, "
            "input_tokens INTEGER)");
        for (int i = 0; i < rows; ++i) {
            Exec("INSERT INTO calls (provider, input_tokens) VALUES ('demo', " +
                 std::to_string(10 + i) + ")");
        }
    }
    ~LiveUsageDatabase() {
        // Closing would checkpoint; the copy was made while it was live.
        sqlite3_close_v2(db_);
    }
    LiveUsageDatabase(const LiveUsageDatabase&) = delete;
    LiveUsageDatabase& operator=(const LiveUsageDatabase&) = delete;

    void Exec(const std::string& sql) { sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }

  private:
    sqlite3* db_ = nullptr;
};

// The number of rows of "calls" in a database file; -1 when unreadable.
inline int CountCalls(const std::string& file) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM calls", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            count = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return count;
}

}  // namespace lumbra::test
