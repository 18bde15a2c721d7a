#pragma once

#include <filesystem>
#include <memory>
#include <span>

namespace orvane {

// Reads the decompressed content of a bzip2 file from its start.
class Bzip2Reader {
public:
    // Fails with std::system_error.
    explicit Bzip2Reader(const std::filesystem::path& path);

    // 0 at the end, and where the content is damaged.
    std::size_t read(std::span<char> buffer);

private:
    std::unique_ptr<void, void (*)(void*)> file_;
};

} // namespace orvane
