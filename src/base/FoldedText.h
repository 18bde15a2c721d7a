#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
    // Where a character starts, in both texts. In a run, each character up to the next anchor is one scalar that
    // folds into one scalar of as many bytes, as an ideograph or a letter of ASCII does, so that it needs no anchor
    // of its own: most text is one run, and a search text holds as little beside its folded bytes.
    struct Anchor {
        std::uint32_t folded;
        std::uint32_t original;
        bool run;
    };

    // Each folds what stands from `offset` on and gives where it stopped, at the start of a character. The first takes
    // the scalars that are a character each and fold into as many bytes, in one run; the second the characters up to
    // `end`, one at a time.
    std::size_t appendPlain(std::string_view original, std::size_t offset);
    std::size_t appendCharacters(std::string_view original, std::size_t offset, std::size_t end);
    // Where the character that starts at `foldedOffset` starts in the original; none where no character starts there.
    std::optional<std::size_t> originalAt(std::size_t foldedOffset) const;

    std::string folded_;
    std::vector<Anchor> anchors_; // Ends with one at the end of the text.
};

} // namespace orvane
