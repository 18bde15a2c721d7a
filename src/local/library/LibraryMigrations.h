#pragma once

#include "platform/database/DatabaseQueue.h"

namespace orvane {

// The whole schema of library.sqlite, whichever store owns the rows. Libraries record these by id, so a migration is
// never edited or reordered: a change is a new one at the end.
std::vector<Migration> libraryMigrations();

} // namespace orvane
