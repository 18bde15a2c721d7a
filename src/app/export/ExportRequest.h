#pragma once

#include <exception>
#include <string>
#include <vector>

namespace orvane {

// What the save dialog asks.
struct ExportRequest {
    struct Format {
        std::string title;
        std::string extension; // In lower case; empty for a recording that has none.
    };

    // The name is made of the first `characters` of `title`, then `suffix`. With any format's extension it is a
    // valid file name.
    ExportRequest(std::string message, std::vector<Format> formats, std::string_view title, std::size_t characters,
                  std::string_view suffix = {});

    // `name` as a file of that format: with its extension in place of another format's, and kept as it was written
    // where it has that extension already, in any case.
    std::string nameInFormat(std::string_view name, std::size_t format) const;

    std::string message;
    std::vector<Format> formats; // At least one. The first is chosen at the start.
    std::string suggestedName;
};

std::string exportFailureLabel(const std::exception& error);
std::string sourceExportFailureLabel(const std::exception& error);
std::string speakerExportFailureLabel(const std::exception& error);

} // namespace orvane
