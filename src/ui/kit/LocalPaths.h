#pragma once

#include <QList>
#include <QUrl>

#include <filesystem>
#include <vector>

namespace orvane {

// The files among `urls`.
inline std::vector<std::filesystem::path> localPaths(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.emplace_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace orvane
