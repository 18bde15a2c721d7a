#include "support/local/CaptureFixture.h"

namespace orvane::test {

void CaptureFixture::reopen() {
    captures.reset();
    library.reopen();
    captures = std::make_shared<CaptureLibrary>(library.shared());
}

std::vector<std::string> archiveFilesOf(const LocalLibrary& library) {
    using enum LibraryFolder;
    std::vector<std::string> files;
    for (const auto each : {CaptureJournals, CaptureStaging, CaptureChunks, CaptureFinals, SourceJournals,
                            SourceJournalPages, SourceStaging, SourceChunks, SourceFinals}) {
        for (const auto& name : library.paths().names(each))
            files.push_back(fmt::format("{}/{}", rawValue(each), name));
    }
    return files;
}

std::vector<CapturePacket> packetsOf(const Sound& sound) {
    const CaptureFormat format(sound.format.sampleRate, sound.format.channels);
    std::vector<CapturePacket> packets;
    for (auto from = sound.samples.begin(); from != sound.samples.end();) {
        const auto to = from + std::min(sound.samples.end() - from, CapturePacket::maximumFrames * format.channels());
        packets.emplace_back(format, std::vector(std::exchange(from, to), to));
    }
    return packets;
}

} // namespace orvane::test
