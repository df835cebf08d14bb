#pragma once
// A consistent copy of the gateway's usage record, an SQLite database in WAL
// mode that a running gateway may be writing: copying the file alone would
// miss what still sits in its write-ahead log, or catch a half-written page.
// SQLite's VACUUM INTO writes a complete, self-contained copy from one read
// transaction instead.

#include <string>

namespace lumbra::profiles {

inline constexpr char kUsageFileName[] = "usage.db";

// Writes the database `from` into `to` (which must not exist yet), made
// owner-only; `to` lies in an owner-only folder, so the copy is never open
// to others while it is written. False with the reason in `problem` when it fails; a missing
// `from` is a failure too.
bool CopyUsageDatabase(const std::string& from, const std::string& to, std::string* problem);

}  // namespace lumbra::profiles
