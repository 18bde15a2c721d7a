/*
 * Converts Base64 with OpenSSL's block functions, with sizes worked out beforehand and input
 * checked before decoding.
 */
#include "base/Bytes.h"

#include <openssl/evp.h>

namespace orvane {

namespace {

std::string convert(int (*block)(unsigned char*, const unsigned char*, int), std::string_view input,
                    std::size_t outputSize) {
    std::string output(outputSize, '\0'); // The encoder's terminator lands on the string's own.
    block(reinterpret_cast<unsigned char*>(output.data()), reinterpret_cast<const unsigned char*>(input.data()),
          static_cast<int>(input.size()));
    return output;
}

} // namespace

std::string encodeBase64(std::string_view bytes) {
    // Each started group of three bytes takes four characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
    return convert(EVP_EncodeBlock, bytes, (bytes.size() + 2) / 3 * 4);
}

std::optional<std::string> decodeBase64(std::string_view text) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto digits = text.substr(0, text.find_last_not_of('=') + 1);
    const auto padding = text.size() - digits.size();
    if (text.size() % 4 != 0 || padding > 2 || digits.find_first_not_of(alphabet) != std::string_view::npos)
        return std::nullopt;
    auto bytes = convert(EVP_DecodeBlock, text, text.size() / 4 * 3);
    // The decoder turns padding into zero bytes, which are cut off here: "TQ==" has 2 padding
    // characters, decodes to 3 bytes and keeps 1.
    bytes.resize(bytes.size() - padding);
    return bytes;
}

} // namespace orvane
