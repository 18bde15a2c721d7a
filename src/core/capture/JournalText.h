#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace orvane {

// Text that only grows at its end, as the closed chunks of a journal do. A copy shares all that was appended before
// it, so that it costs a pointer and at most one block of text however long the recording grew. Not thread-safe, but
// copies may be read on other threads while the original grows.
class SharedAppendText {
public:
    void append(std::string_view text);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void appendTo(std::string& bytes) const;

private:
    struct Block {
        std::shared_ptr<const Block> previous;
        std::string text;
    };

    static constexpr std::size_t blockBytes = 4096;

    // The last full block; each holds the one before it.
    std::shared_ptr<const Block> last_;
    std::string open_;
    std::size_t size_ = 0;
};

// The bytes of one state of a journal, made when it is written. The writes queued behind the recording each hold one,
// and share the chunks' text with the journal's later states in place of a copy of the whole journal each.
struct JournalText {
    std::string head;
    SharedAppendText chunks;
    std::string tail;

    std::size_t size() const { return head.size() + chunks.size() + tail.size(); }
    std::string bytes() const;
};

} // namespace orvane
