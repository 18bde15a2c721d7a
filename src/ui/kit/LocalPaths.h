#pragma once

#include <QList>
#include <QUrl>

#include <filesystem>
#include <vector>

namespace orvane {

// The files among `urls`, by the bytes of their paths. A name that is not UTF-8 comes percent-encoded byte for byte, as
// a file manager sends it, and toLocalFile() would put other characters in the place of those bytes.
inline std::vector<std::filesystem::path> localPaths(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.emplace_back(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
    return paths;
}

} // namespace orvane
