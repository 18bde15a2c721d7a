/*
 * Hashes bytes through OpenSSL's EVP digest calls, piece by piece or in one go, and holds arriving
 * content to a promised size and digest. An OpenSSL failure surfaces as an exception thrown by
 * check().
 */
#include "base/Sha256.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <utility>

namespace orvane {

namespace {

void check(bool succeeded) {
    if (!succeeded)
        throw std::runtime_error("SHA-256 failed");
}

} // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    check(context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1);
}

Sha256& Sha256::update(std::string_view bytes) {
    check(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) == 1);
    return *this;
}

Sha256::Digest Sha256::finish() {
    Digest digest;
    check(EVP_DigestFinal_ex(context_.get(), digest.data(), nullptr) == 1);
    return digest;
}

std::string Sha256::finishHex() {
    return fmt::format("{:02x}", fmt::join(finish(), ""));
}

bool ExpectedContent::add(std::string_view piece) {
    // cmp_greater() compares the unsigned length with the signed remainder by value: with size_ 10
    // and received_ 8, a piece of 3 is refused. A refused piece changes neither the hash nor the
    // count.
    if (std::cmp_greater(piece.size(), size_ - received_))
        return false;
    hash_.update(piece);
    received_ += static_cast<std::int64_t>(piece.size());
    return true;
}

bool ExpectedContent::matches() {
    // The digest is finished only when the byte count is right.
    return received_ == size_ && hash_.finishHex() == sha256_;
}

std::string sha256Hex(std::string_view bytes) {
    return Sha256().update(bytes).finishHex();
}

bool isSha256Hex(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace orvane
