#pragma once

#include "base/Error.h"

namespace orvane {

// Marks an error as content that came whole but is not what its digest promised, whatever the domain's code.
class ContentMismatchCause {
public:
    virtual ~ContentMismatchCause() = default;
};

// Error(code, number) for such content: isError() sees its code, and isContentMismatch() the mismatch.
template <NamedEnum Code>
class ContentMismatch : public Error<Code>, public ContentMismatchCause {
public:
    explicit ContentMismatch(Code code, std::int64_t number = 0)
        : Error<Code>(code, number, "content does not match its digest") {}
};

inline bool isContentMismatch(const std::exception& error) {
    return dynamic_cast<const ContentMismatchCause*>(&error) != nullptr;
}

// Throws ContentMismatch(code) unless the content `matches`.
template <NamedEnum Code>
void requireMatch(bool matches, Code code) {
    if (!matches)
        throw ContentMismatch(code);
}

} // namespace orvane
