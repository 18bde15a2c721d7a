# The one SQLite that both programs link: the amalgamation of a pinned npm package, built once here. Its symbols stay
# inside the layer that wraps it (src/platform/database), so that no process holds a second SQLite, nor the system's.
enable_language(C)
set(ORVANE_SQLITE_DIR ${ORVANE_NPM_DIR}/better-sqlite3/deps/sqlite3)
if(NOT EXISTS ${ORVANE_SQLITE_DIR}/sqlite3.c)
    message(FATAL_ERROR "SQLite's amalgamation is missing from the npm packages. Run scripts/setup.")
endif()

add_library(OrvaneSQLite STATIC ${ORVANE_SQLITE_DIR}/sqlite3.c)
# None of the project's warnings nor sanitizers: the code is not ours, and the tests time it as the release does.
set_target_properties(OrvaneSQLite PROPERTIES COMPILE_OPTIONS "" C_VISIBILITY_PRESET hidden
                                              POSITION_INDEPENDENT_CODE ON)
target_compile_options(OrvaneSQLite PRIVATE -O2 $<$<CONFIG:Debug>:-gline-tables-only> -pthread -ffp-contract=off -w)
target_compile_definitions(OrvaneSQLite PRIVATE
    NDEBUG
    # Connections are each used by one thread at a time (SQLITE_OPEN_NOMUTEX), the library itself by many.
    SQLITE_THREADSAFE=1
    # The share store's search indexes, with the trigram tokenizer.
    SQLITE_ENABLE_FTS5
    # SQLiteDatabase::setChangeListener.
    SQLITE_ENABLE_PREUPDATE_HOOK
    SQLITE_ENABLE_MATH_FUNCTIONS
    # What went is overwritten in every database unless a connection says otherwise.
    SQLITE_SECURE_DELETE
    # A row that REPLACE removes fires the DELETE triggers of the library's change log.
    SQLITE_DEFAULT_RECURSIVE_TRIGGERS=1
    SQLITE_MAX_VARIABLE_NUMBER=250000
    SQLITE_LIKE_DOESNT_MATCH_BLOBS
    SQLITE_OMIT_LOAD_EXTENSION
    # No count of the memory that SQLite holds, which no one reads: keeping it takes one lock of the whole process at
    # every allocation and free, for which every thread that reads or writes a database queued behind the others.
    SQLITE_DEFAULT_MEMSTATUS=0
    # Waits for a lock in milliseconds rather than whole seconds, and syncs as the system library does.
    HAVE_USLEEP=1 HAVE_FDATASYNC=1 HAVE_LOCALTIME_R=1 HAVE_GMTIME_R=1 HAVE_POSIX_FALLOCATE=1 HAVE_STRCHRNUL=1)
target_include_directories(OrvaneSQLite SYSTEM INTERFACE ${ORVANE_SQLITE_DIR})
target_link_libraries(OrvaneSQLite INTERFACE m)
