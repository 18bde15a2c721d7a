#pragma once

#include "app/library/LibraryItem.h"

#include <map>
#include <stop_token>

namespace orvane {

class LocalLibrary;

// What one search of the list found: each recording that matches, with the transcript around its first hit.
struct LibrarySearchResult {
    std::string query;
    std::map<Uuid, std::optional<std::string>> excerpts;
};

// Searches `items` as the list shows them, reading the texts of their post and live transcripts from the library: the
// list does not keep them. Blocking; throws Cancelled once `stop` is requested.
LibrarySearchResult searchLibrary(const LocalLibrary& library, const LibraryItems& items, std::string query,
                                  std::stop_token stop);

} // namespace orvane
