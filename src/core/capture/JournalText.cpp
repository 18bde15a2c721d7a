/*
 * Collects text in an open string that is sealed into an immutable block once it reaches the block
 * size, and joins the pieces only when the whole bytes are wanted.
 */
#include "core/capture/JournalText.h"

#include <vector>

namespace orvane {

void SharedAppendText::append(std::string_view text) {
    open_.append(text);
    size_ += text.size();
    if (open_.size() >= blockBytes)
        last_ = std::make_shared<const Block>(Block{std::move(last_), std::exchange(open_, {})});
}

void SharedAppendText::appendTo(std::string& bytes) const {
    std::vector<const std::string*> blocks;
    // The links run from the newest block to the oldest, so the texts are gathered first and
    // appended in reverse.
    for (const auto* block = last_.get(); block; block = block->previous.get())
        blocks.push_back(&block->text);
    bytes.reserve(bytes.size() + size_);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
        bytes.append(**block);
    bytes.append(open_);
}

std::string JournalText::bytes() const {
    std::string bytes;
    bytes.reserve(size());
    bytes.append(head);
    chunks.appendTo(bytes);
    bytes.append(tail);
    return bytes;
}

} // namespace orvane
