#pragma once

#include <string_view>

namespace orvane {

inline constexpr std::size_t ed25519KeySize = 32;
inline constexpr std::size_t ed25519SignatureSize = 64;

// Whether `signature` (64 bytes) is that of `message` under `publicKey` (32 raw bytes). Keys or signatures of the
// wrong size simply do not verify.
bool ed25519Verifies(std::string_view publicKey, std::string_view message, std::string_view signature);

} // namespace orvane
