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

std::string sha256Hex(std::string_view bytes);

// Whether `text` is 64 lower-case hexadecimal digits.
bool isSha256Hex(std::string_view text);

} // namespace orvane
