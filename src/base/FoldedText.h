#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - begin; }
    bool operator==(const ByteRange&) const = default;
};

// Text prepared for searching; the one matcher behind every search field. It ignores case and diacritics but not
// width. Matches cover whole characters and are reported in the bytes of the original. Fold once, search often.
class FoldedText {
public:
    FoldedText() = default;
    explicit FoldedText(std::string_view original);

    // An empty query matches nothing.
    bool contains(const FoldedText& query) const;
    // From left to right, without overlaps.
    std::vector<ByteRange> matches(const FoldedText& query, std::size_t limit = SIZE_MAX) const;

    const std::string& folded() const { return folded_; }
    bool empty() const { return folded_.empty(); }

private:
    struct Boundary {
        std::uint32_t folded;
        std::uint32_t original;
    };

    const Boundary* boundaryAt(std::size_t foldedOffset) const;

    std::string folded_;
    std::vector<Boundary> boundaries_; // The start of each character, then the end of the text.
};

} // namespace orvane
