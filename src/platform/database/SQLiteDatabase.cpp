#define SQLITE_ENABLE_PREUPDATE_HOOK

#include "platform/database/SQLiteDatabase.h"

#include "base/Enum.h"
#include "base/Text.h"
#include "platform/files/FileDescriptor.h"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string>

namespace orvane {

namespace {

bool onReadOnlyVolume(const std::string& path) {
    struct statvfs volume{};
    return statvfs(path.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
}

bool isOutOfRoom(int number) {
    return number == ENOSPC || number == EDQUOT;
}

// SQLite says only that a database may not be written, or that a file of it could not be opened: as it opens one, or
// its journal, on a read-only file system, but also one that was moved away while open, or one that this user may
// only read. A read or write that failed, or a file that could not be made, may say that the disk is full.
int causeOf(int result, sqlite3* connection) {
    if (isOneOf(result & 0xff, SQLITE_IOERR, SQLITE_CANTOPEN) && isOutOfRoom(sqlite3_system_errno(connection)))
        return sqlite3_system_errno(connection);
    if (!isOneOf(result & 0xff, SQLITE_READONLY, SQLITE_CANTOPEN))
        return 0;
    const char* file = sqlite3_db_filename(connection, "main");
    if (!file || !*file)
        return 0;
    const std::string path(file);
    const auto slash = path.rfind('/');
    const bool readOnly = onReadOnlyVolume(path) || (slash != std::string::npos &&
                                                     onReadOnlyVolume(path.substr(0, std::max<std::size_t>(slash, 1))));
    return readOnly ? EROFS : 0;
}

// "file:" names may hold any byte escaped, and these of a path as they are.
std::string fileName(const std::filesystem::path& path) {
    std::string name = "file:";
    for (const unsigned char byte : path.native()) {
        if (std::isalnum(byte) || std::string_view("/-._~").contains(static_cast<char>(byte)))
            name += static_cast<char>(byte);
        else
            name += fmt::format("%{:02X}", byte);
    }
    return name;
}

// The index of a log is set up in regions of this many bytes.
constexpr std::uint64_t logIndexRegionBytes = 32 * 1024;

// Whether the disk of `path` has no room for a region of the index of its log: one set up again there, on a disk that
// something else keeps full, would find its room taken.
bool withoutRoomForLogIndex(const std::filesystem::path& path) {
    struct statvfs volume{};
    return statvfs(path.parent_path().c_str(), &volume) == 0 &&
           std::uint64_t(volume.f_bavail) * volume.f_frsize < logIndexRegionBytes;
}

// A connection that leaves the index as it is, with no other connection to keep it, sets up an index of its own from
// the log; beside a log that holds its header and no page it takes that index for stale and waits for a writer to set
// up another, giving up only after some ten seconds, as often as it begins to read. Such a log is what a writer that
// was killed after it began its log leaves.
bool logHoldsOnlyItsHeader(const std::filesystem::path& path) {
    constexpr std::uintmax_t logHeaderBytes = 32;
    std::error_code missing;
    return std::filesystem::file_size(path.native() + "-wal", missing) == logHeaderBytes && !missing;
}

// Whether a connection that may only read the index of the log finds no -shm file to read it from.
bool lacksLogIndexFile(sqlite3* connection) {
    return (sqlite3_exec(connection, "PRAGMA schema_version", nullptr, nullptr, nullptr) & 0xff) == SQLITE_CANTOPEN;
}

// A read-only connection that finds no other connection to the database rebuilds the index of its log in the -shm
// file, which a full disk may have no room for. Whether that is what keeps it from reading.
bool logIndexWantsRoom(sqlite3* connection) {
    return sqlite3_exec(connection, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK &&
           isOutOfRoom(sqlite3_system_errno(connection));
}

// Some calls return an error without recording it on the connection, whose message then still speaks of the last
// call that recorded one, or says "not an error".
std::string messageOf(int result, sqlite3* connection) {
    return (sqlite3_errcode(connection) & 0xff) == (result & 0xff) ? sqlite3_errmsg(connection)
                                                                   : sqlite3_errstr(result);
}

[[noreturn]] void fail(int result, sqlite3* connection) {
    std::string message = messageOf(result, connection);
    const int detailed = sqlite3_extended_errcode(connection);
    throw SQLiteError(result, std::move(message), causeOf(result, connection),
                      (detailed & 0xff) == (result & 0xff) ? detailed : result);
}

void check(int result, sqlite3* connection) {
    if (result != SQLITE_OK)
        fail(result, connection);
}

struct Binder {
    int operator()(std::monostate) const { return sqlite3_bind_null(statement, index); }
    int operator()(std::int64_t value) const { return sqlite3_bind_int64(statement, index, value); }
    int operator()(double value) const { return sqlite3_bind_double(statement, index, value); }
    int operator()(const std::string& value) const {
        return sqlite3_bind_text64(statement, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    int operator()(const Blob& value) const {
        return sqlite3_bind_blob64(statement, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT);
    }

    sqlite3_stmt* statement;
    int index;
};

std::string_view columnBytes(sqlite3_stmt* statement, int index) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, index));
    return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, index))};
}

SQLiteValue columnValue(sqlite3_stmt* statement, int index) {
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(statement, index);
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, index);
    case SQLITE_TEXT:
        return text::repairUtf8(columnBytes(statement, index));
    case SQLITE_BLOB:
        return Blob{std::string(columnBytes(statement, index))};
    default:
        return {};
    }
}

} // namespace

SQLiteStatement::SQLiteStatement(sqlite3_stmt* statement) : statement_(statement, sqlite3_finalize) {}

void SQLiteStatement::bind(const SQLiteValues& values) {
    sqlite3_reset(statement_.get());
    sqlite3_clear_bindings(statement_.get());
    int index = 0;
    for (const auto& value : values)
        check(std::visit(Binder{statement_.get(), ++index}, value.storage()), sqlite3_db_handle(statement_.get()));
}

bool SQLiteStatement::step() {
    const int result = sqlite3_step(statement_.get());
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        check(result, sqlite3_db_handle(statement_.get()));
    return result == SQLITE_ROW;
}

SQLiteRow SQLiteStatement::row() {
    const int count = sqlite3_column_count(statement_.get());
    if (!columns_) {
        std::vector<std::string> names;
        for (int index = 0; index < count; ++index)
            names.emplace_back(sqlite3_column_name(statement_.get(), index));
        columns_ = std::make_shared<const std::vector<std::string>>(std::move(names));
    }
    SQLiteValues values;
    values.reserve(columns_->size());
    for (int index = 0; index < count; ++index)
        values.push_back(columnValue(statement_.get(), index));
    return {columns_, std::move(values)};
}

SQLiteValue SQLiteStatement::column(int index) {
    return columnValue(statement_.get(), index);
}

SQLiteDatabase::SQLiteDatabase(const std::filesystem::path& path, Access access, std::chrono::milliseconds busyTimeout)
    : handle_(nullptr, sqlite3_close) {
    // An absolute name is never read as a "file:" address, so nothing in it needs escaping.
    const auto name = std::filesystem::absolute(path);
    // SQLite would create the file readable by all; its journals take the mode of this one. Opening and closing a
    // descriptor instead would drop the locks of another connection in this process.
    if (access == Access::readWrite)
        mknod(name.c_str(), S_IFREG | privateFileMode, 0);

    const bool readOnly = access == Access::readOnly || access == Access::readOnlyBesideWriters;
    const int flags = readOnly                              ? SQLITE_OPEN_READONLY
                      : access == Access::readWriteExisting ? SQLITE_OPEN_READWRITE
                                                            : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    const auto open = [&](const std::string& file, int more) {
        sqlite3* handle = nullptr;
        const int result = sqlite3_open_v2(file.c_str(), &handle, flags | more | SQLITE_OPEN_NOMUTEX, nullptr);
        handle_.reset(handle);
        if (result != SQLITE_OK)
            throw SQLiteError(result, handle ? sqlite3_errmsg(handle) : "open failed",
                              handle ? causeOf(result, handle) : 0);
        sqlite3_busy_timeout(handle, static_cast<int>(busyTimeout.count()));
    };
    // One that leaves the index as it is reads the log itself, each time it begins to read, where no other process
    // keeps the index. Beside a log without pages, one that cannot set up the index says that the disk is full.
    const auto leavingTheIndex = [&] { open(fileName(name) + "?mode=ro&readonly_shm=1", SQLITE_OPEN_URI); };
    const bool mayLeaveTheIndex = readOnly && !logHoldsOnlyItsHeader(name);
    if (mayLeaveTheIndex && access == Access::readOnlyBesideWriters && withoutRoomForLogIndex(name)) {
        leavingTheIndex();
        if (!lacksLogIndexFile(handle_.get()))
            return;
    }
    open(name, 0);
    if (mayLeaveTheIndex && logIndexWantsRoom(handle_.get()))
        leavingTheIndex();
}

SQLiteDatabase::SQLiteDatabase(sqlite3* handle) : handle_(handle, sqlite3_close) {}

SQLiteDatabase SQLiteDatabase::inMemory() {
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(":memory:", &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    SQLiteDatabase db(handle);
    if (result != SQLITE_OK)
        throw SQLiteError(result, handle ? sqlite3_errmsg(handle) : "open failed");
    return db;
}

SQLiteImage::SQLiteImage(unsigned char* bytes, std::int64_t size) : bytes_(bytes, sqlite3_free), size_(size) {}

SQLiteImage SQLiteDatabase::image(std::string_view schema) {
    sqlite3_int64 size = 0;
    auto* bytes = sqlite3_serialize(handle_.get(), std::string(schema).c_str(), &size, 0);
    if (!bytes)
        throw SQLiteError(SQLITE_NOMEM, "the database could not be copied into memory");
    return {bytes, size};
}

void SQLiteDatabase::attach(std::string_view schema, SQLiteImage image) {
    run("ATTACH ':memory:' AS ?", {std::string(schema)});
    const auto size = image.size_;
    check(sqlite3_deserialize(handle_.get(), std::string(schema).c_str(), image.bytes_.release(), size, size,
                              SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY),
          handle_.get());
}

void SQLiteDatabase::flushCache() {
    if (const int result = sqlite3_db_cacheflush(handle_.get()); result != SQLITE_OK)
        fail(result, handle_.get());
}

std::optional<std::int64_t> SQLiteDatabase::heldPageBytes() {
    const auto status = [&](int which) {
        int current = 0;
        int highest = 0;
        check(sqlite3_db_status(handle_.get(), which, &current, &highest, 0), handle_.get());
        return std::int64_t(current);
    };
    if (status(SQLITE_DBSTATUS_CACHE_SPILL) > 0)
        return std::nullopt;
    // Each page of the cache takes more memory than its bytes, and the log takes a header of 24 bytes for it.
    const auto pageBytes = value<std::int64_t>("PRAGMA page_size").value_or(4096);
    return status(SQLITE_DBSTATUS_CACHE_USED) / pageBytes * (pageBytes + 24);
}

void SQLiteDatabase::keepLogFiles() {
    int keep = 1;
    if (const int result = sqlite3_file_control(handle_.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
        result != SQLITE_OK)
        fail(result, handle_.get());
}

void SQLiteDatabase::leaveLogUnemptiedOnClose(bool leave) {
    check(sqlite3_db_config(handle_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, leave ? 1 : 0, nullptr), handle_.get());
}

void SQLiteDatabase::interrupt() {
    sqlite3_interrupt(handle_.get());
}

void SQLiteDatabase::execute(std::string_view script) {
    check(sqlite3_exec(handle_.get(), std::string(script).c_str(), nullptr, nullptr, nullptr), handle_.get());
}

SQLiteStatement SQLiteDatabase::statement(std::string_view sql) {
    sqlite3_stmt* prepared = nullptr;
    const int result = sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()), &prepared, nullptr);
    if (!prepared)
        fail(result, handle_.get());
    return SQLiteStatement(prepared);
}

int SQLiteDatabase::run(std::string_view sql, const SQLiteValues& values) {
    auto prepared = statement(sql);
    prepared.bind(values);
    prepared.step();
    return sqlite3_changes(handle_.get());
}

std::vector<SQLiteRow> SQLiteDatabase::rows(std::string_view sql, const SQLiteValues& values) {
    auto prepared = statement(sql);
    prepared.bind(values);
    std::vector<SQLiteRow> result;
    while (prepared.step())
        result.push_back(prepared.row());
    return result;
}

std::optional<SQLiteRow> SQLiteDatabase::firstRow(std::string_view sql, const SQLiteValues& values) {
    auto prepared = statement(sql);
    prepared.bind(values);
    return prepared.step() ? std::optional(prepared.row()) : std::nullopt;
}

bool SQLiteDatabase::inTransaction() const {
    return sqlite3_get_autocommit(handle_.get()) == 0;
}

void SQLiteDatabase::setChangeListener(std::function<void(std::string_view)> listener) {
    using Listener = decltype(listener);
    listener_ = std::make_unique<Listener>(std::move(listener));
    // Unlike the update hook, this one also sees a DELETE without WHERE and tables without row ids.
    sqlite3_preupdate_hook(
        handle_.get(),
        [](void* context, sqlite3*, int, const char*, const char* table, sqlite3_int64, sqlite3_int64) {
            (*static_cast<Listener*>(context))(table);
        },
        listener_.get());
}

void SQLiteDatabase::countStatements(std::atomic<std::int64_t>* count) {
    if (!count) {
        sqlite3_trace_v2(handle_.get(), 0, nullptr, nullptr);
        return;
    }
    sqlite3_trace_v2(
        handle_.get(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void*, void*) {
            ++*static_cast<std::atomic<std::int64_t>*>(context);
            return 0;
        },
        count);
}

} // namespace orvane
