/*
 * Copies the usage SQLite database with a single VACUUM INTO on a read-only connection, then
 * restricts the copy to its owner. Every failure removes `to`, so no partial copy is left at that
 * path.
 */
#include "profiles/usage_copy.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

namespace lumbra::profiles {
namespace {

struct DatabaseClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

bool CopyUsageDatabase(const std::string& from, const std::string& to, std::string* problem) {
    const auto fail = [&](std::string why) {
        if (problem != nullptr) {
            *problem = std::move(why);
        }
        std::error_code ignored;
        std::filesystem::remove(to, ignored);
        return false;
    };
    std::error_code error;
    if (!std::filesystem::is_regular_file(from, error)) {
        return fail("no usage record at " + from);
    }
    // Read-only, so the copy never changes the gateway's file; the WAL is
    // still read, which is the point.
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(from.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is owned and closed in
    // both cases.
    std::unique_ptr<sqlite3, DatabaseClose> db(raw);
    if (opened != SQLITE_OK) {
        return fail(std::string("the usage record cannot be opened: ") + sqlite3_errstr(opened));
    }
    // Waits up to 5000 ms on a lock held by a writing gateway instead of failing at once.
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(db.get(), "VACUUM INTO ?1", -1, &prepared, nullptr) != SQLITE_OK) {
        return fail(std::string("the usage record cannot be copied: ") + sqlite3_errmsg(db.get()));
    }
    std::unique_ptr<sqlite3_stmt, StatementFinalize> statement(prepared);
    // SQLITE_TRANSIENT makes SQLite take its own copy of the path.
    sqlite3_bind_text(statement.get(), 1, to.c_str(), -1, SQLITE_TRANSIENT);
    const int stepped = sqlite3_step(statement.get());
    if (stepped != SQLITE_DONE) {
        return fail(std::string("the usage record cannot be copied: ") + sqlite3_errmsg(db.get()));
    }
    ::chmod(to.c_str(), 0600);
    return true;
}

}  // namespace lumbra::profiles
