/*
 * Answers questions about SQLite errors, converts stored values to the type a caller asks for, and
 * hashes rows. The error predicates compare the primary code, the extended code or the bare
 * message. Typed reads rest on integer(), real() and bytes(), which give nothing where no
 * conversion applies. The digest collects tagged values in a buffer that has to reach the hash
 * before it is finished.
 */
#include "platform/database/SQLiteValue.h"

#include "base/Numbers.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cerrno>

namespace orvane {

namespace {

// The errno that SQLite's word stands for, where a caller must tell the user.
int causeOf(int code, int cause) {
    if (code == SQLITE_FULL)
        return ENOSPC;
    // Another connection, in all likelihood another process, held the lock for longer than the busy timeout.
    if ((code & 0xff) == SQLITE_BUSY)
        return EBUSY;
    return cause;
}

} // namespace

// The base class is initialized before the members, so the text is formatted before message_ takes
// the string over. Without an extended code, detailedCode_ repeats the primary one.
SQLiteError::SQLiteError(int code, std::string message, int cause, int detailedCode)
    : std::runtime_error(fmt::format("SQLite {}: {}", code, message)),
      SystemCause(causeOf(code, cause)),
      code_(code),
      detailedCode_(detailedCode ? detailedCode : code),
      message_(std::move(message)) {}

bool SQLiteError::isBusy() const {
    return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED;
}

bool SQLiteError::awaitsLogIndex() const {
    return detailedCode_ == SQLITE_READONLY_RECOVERY;
}

bool SQLiteError::isDamaged() const {
    return code_ == SQLITE_NOTADB || code_ == SQLITE_CORRUPT;
}

bool SQLiteError::brokeAConstraint() const {
    return (code_ & 0xff) == SQLITE_CONSTRAINT;
}

// SQLite reports this under its general error code, so the text alone tells it apart: message_ has
// to stay as SQLite words it, without the prefix that what() has.
bool SQLiteError::isMalformedJson() const {
    return code_ == SQLITE_ERROR && message_ == "malformed JSON";
}

bool SQLiteError::isFull() const {
    return code_ == SQLITE_FULL;
}

// An INTEGER is returned as it is: by way of a double, 9007199254740993 would come back as
// 9007199254740992.
std::optional<std::int64_t> SQLiteValue::integer() const {
    if (const auto* value = std::get_if<std::int64_t>(&storage_))
        return *value;
    return real().transform(saturate<std::int64_t>);
}

std::optional<double> SQLiteValue::real() const {
    if (const auto* value = std::get_if<double>(&storage_))
        return *value;
    if (const auto* value = std::get_if<std::int64_t>(&storage_))
        return static_cast<double>(*value);
    return std::nullopt;
}

const std::string* SQLiteValue::bytes() const {
    const auto* blob = std::get_if<Blob>(&storage_);
    return blob ? &blob->bytes : std::get_if<std::string>(&storage_);
}

// Going from the end lets the later duplicate win: with the columns id, name, id, asking for id
// gives index 2.
const SQLiteValue& SQLiteRow::operator[](std::string_view column) const {
    for (auto index = values_.size(); index-- > 0;)
        if (columns()[index] == column)
            return values_[index];
    // Static, so that the returned reference stays valid after the call.
    static const SQLiteValue null;
    return null;
}

void SQLiteRow::throwMismatch(std::string_view column) {
    throw SQLiteError(SQLITE_MISMATCH, fmt::format("unexpected value in column {}", column));
}

SQLiteRowsDigest& SQLiteRowsDigest::add(const std::vector<SQLiteValue>& row) {
    const auto appendText = [&](std::string_view text) {
        addCount(text.size());
        append(text.data(), text.size());
    };
    append("(", 1);
    for (const auto& value : row) {
        const auto& storage = value.storage();
        // The tag is the index in Storage, so reordering its alternatives changes digests. The
        // text "ab" adds 1, its length and its bytes; a Blob of the same bytes starts with 4, and
        // NULL adds just 0.
        const auto type = char('0' + storage.index());
        append(&type, 1);
        std::visit(
            [&](const auto& each) {
                using T = std::decay_t<decltype(each)>;
                if constexpr (std::same_as<T, std::string>)
                    appendText(each);
                else if constexpr (std::same_as<T, Blob>)
                    appendText(each.bytes);
                else if constexpr (!std::same_as<T, std::monostate>)
                    append(&each, sizeof each);
            },
            storage);
    }
    append(")", 1);
    return *this;
}

SQLiteRowsDigest& SQLiteRowsDigest::addCount(std::size_t count) {
    append(&count, sizeof count);
    return *this;
}

// Flushing first keeps the bytes in order. Data larger than the buffer goes straight to the hash,
// and the buffer is empty by then, as such a size has met the first condition too.
void SQLiteRowsDigest::append(const void* data, std::size_t size) {
    if (buffer_.size() + size > bufferBytes) {
        hash_.update(buffer_);
        buffer_.clear();
    }
    if (size > bufferBytes)
        hash_.update({static_cast<const char*>(data), size});
    else
        buffer_.append(static_cast<const char*>(data), size);
}

std::string SQLiteRowsDigest::finishHex() {
    hash_.update(buffer_);
    buffer_.clear();
    return hash_.finishHex();
}

} // namespace orvane
