#pragma once

#include "base/Date.h"
#include "base/Enum.h"
#include "base/Error.h"
#include "base/Sha256.h"
#include "base/Uuid.h"

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

// SQLITE_FULL, SQLite's word for a full disk, has the SystemCause ENOSPC, and SQLITE_BUSY, a lock that another
// connection held past the busy timeout, EBUSY. `cause` is the errno that another code stands for, where the
// connection tells it: EROFS for a database on a file system mounted read-only.
class SQLiteError : public std::runtime_error, public SystemCause {
public:
    // `detailedCode` is SQLite's extended result code, where it gave one.
    SQLiteError(int code, std::string message, int cause = 0, int detailedCode = 0);

    // SQLite's primary result code.
    int code() const { return code_; }
    const std::string& message() const { return message_; }

    bool isBusy() const;
    // A connection that may only read the index of the database's log found the index not set up, while another
    // connection to the database is there to set it up: it may read once that one has, or has gone.
    bool awaitsLogIndex() const;
    bool isFull() const;
    // The file is no database, or a damaged one.
    bool isDamaged() const;
    // A statement broke a constraint of the schema: the database does not hold what its writer took it to.
    bool brokeAConstraint() const;
    // A JSON function of the statement was given text that is no JSON.
    bool isMalformedJson() const;

private:
    int code_;
    int detailedCode_;
    std::string message_;
};

// Bytes that are stored as a BLOB rather than as TEXT, such as a JSON document.
struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

// A parameter or a column: NULL, TEXT, INTEGER, REAL or BLOB. A Uuid is stored as upper-case text, a Date as
// seconds since 1970, a bool as 0 or 1, a named enumeration as its word and an absent optional as NULL.
class SQLiteValue {
public:
    using Storage = std::variant<std::monostate, std::string, std::int64_t, double, Blob>;

    SQLiteValue() = default;
    SQLiteValue(std::nullopt_t) {}
    SQLiteValue(std::string text) : storage_(std::move(text)) {}
    SQLiteValue(std::string_view text) : storage_(std::string(text)) {}
    SQLiteValue(const char* text) : storage_(std::string(text)) {}
    SQLiteValue(std::integral auto integer) : storage_(static_cast<std::int64_t>(integer)) {}
    SQLiteValue(double real) : storage_(real) {}
    SQLiteValue(Blob blob) : storage_(std::move(blob)) {}
    SQLiteValue(const Uuid& id) : storage_(id.string()) {}
    SQLiteValue(Date date) : storage_(date.secondsSince1970) {}
    SQLiteValue(NamedEnum auto word) : SQLiteValue(rawValue(word)) {}
    template <class T>
    SQLiteValue(const std::optional<T>& value) : SQLiteValue(value ? SQLiteValue(*value) : SQLiteValue()) {}

    const Storage& storage() const { return storage_; }
    bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }

    // The value as T; nothing when it is NULL or is not a T. Text is never parsed as a number; a real read as an
    // integer is truncated; std::string and Blob each read both TEXT and BLOB.
    template <class T>
    std::optional<T> as() const& {
        if constexpr (std::same_as<T, bool>) {
            return integer().transform([](std::int64_t value) { return value != 0; });
        } else if constexpr (std::integral<T>) {
            const auto value = integer();
            return value && std::in_range<T>(*value) ? std::optional(static_cast<T>(*value)) : std::nullopt;
        } else if constexpr (std::floating_point<T> || std::same_as<T, Date>) {
            return real().transform([](double value) { return T(value); });
        } else if (const auto* value = bytes(); !value) {
            return std::nullopt;
        } else if constexpr (std::same_as<T, Uuid>) {
            return Uuid::parse(*value);
        } else if constexpr (NamedEnum<T>) {
            return fromRawValue<T>(*value);
        } else {
            return T{*value};
        }
    }
    // The same, moving text and bytes out rather than copying them.
    template <class T>
    std::optional<T> as() && {
        if constexpr (std::same_as<T, std::string> || std::same_as<T, Blob>) {
            auto* value = mutableBytes();
            return value ? std::optional(T{std::move(*value)}) : std::nullopt;
        } else {
            return std::as_const(*this).template as<T>();
        }
    }

    bool operator==(const SQLiteValue&) const = default;

private:
    std::optional<std::int64_t> integer() const;
    std::optional<double> real() const;
    const std::string* bytes() const;
    std::string* mutableBytes() { return const_cast<std::string*>(bytes()); }

    Storage storage_;
};

// One row of a result. It owns its values, so it outlives its statement.
class SQLiteRow {
public:
    SQLiteRow(std::shared_ptr<const std::vector<std::string>> columns, std::vector<SQLiteValue> values)
        : columns_(std::move(columns)), values_(std::move(values)) {}

    // Of two columns with one name, the later. A name that the query does not have reads as NULL.
    const SQLiteValue& operator[](std::string_view column) const;
    const std::vector<std::string>& columns() const { return *columns_; }
    const std::vector<SQLiteValue>& values() const { return values_; }

    // The column as T; nothing when it is NULL or is not a T.
    template <class T>
    std::optional<T> find(std::string_view column) const {
        return (*this)[column].as<T>();
    }

    // The column as T, which it must be: otherwise SQLiteError with SQLITE_MISMATCH.
    template <class T>
    T get(std::string_view column) const {
        auto value = find<T>(column);
        if (!value)
            throwMismatch(column);
        return std::move(*value);
    }
    // The same, failing with `code` instead: for a row whose damage is the store's own failure.
    template <class T>
    T get(std::string_view column, NamedEnum auto code) const {
        auto value = find<T>(column);
        require(value.has_value(), code);
        return std::move(*value);
    }

    bool operator==(const SQLiteRow& other) const { return columns() == other.columns() && values_ == other.values_; }

private:
    [[noreturn]] static void throwMismatch(std::string_view column);

    std::shared_ptr<const std::vector<std::string>> columns_;
    std::vector<SQLiteValue> values_;
};

// A SHA-256 of rows of values: two runs of rows give the same digest only where they hold the same values, each of
// the same type, in the same rows.
class SQLiteRowsDigest {
public:
    SQLiteRowsDigest& add(const std::vector<SQLiteValue>& row);
    // A count, as of the rows of a list that follows, so that lists that meet are told apart.
    SQLiteRowsDigest& addCount(std::size_t count);
    std::string finishHex();

private:
    // A row of many short values is hashed a few kilobytes at a time, not value by value: each update of the hash
    // costs as much as hashing many bytes.
    void append(const void* data, std::size_t size);

    static constexpr std::size_t bufferBytes = 16 << 10;
    Sha256 hash_;
    std::string buffer_;
};

} // namespace orvane
