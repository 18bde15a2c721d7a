#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace orvane {

// An incremental SHA-256. Finishing ends its use.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();

    Sha256& update(std::string_view bytes);
    Digest finish();
    // 64 lower-case hexadecimal digits.
    std::string finishHex();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

// Content that must come to exactly `size` bytes with the SHA-256 `sha256`, taken piece by piece as it arrives.
class ExpectedContent {
public:
    ExpectedContent(std::int64_t size, std::string sha256) : size_(size), sha256_(std::move(sha256)) {}

    // False, and nothing taken, for a piece that would go past the size.
    [[nodiscard]] bool add(std::string_view piece);
    std::int64_t received() const { return received_; }
    // Whether all of it has come and is what was expected. Ends its use.
    bool matches();

private:
    std::int64_t size_;
    std::string sha256_;
    std::int64_t received_ = 0;
    Sha256 hash_;
};

std::string sha256Hex(std::string_view bytes);

// Whether `text` is 64 lower-case hexadecimal digits.
bool isSha256Hex(std::string_view text);

} // namespace orvane
