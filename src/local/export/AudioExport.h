#pragma once

#include "local/export/ExportDelivery.h"
#include "local/library/LocalLibrary.h"

namespace orvane {

ORVANE_ENUM(AudioExportFormat, original, m4a, wav, flac);

// Nothing for the original, which keeps its own.
std::optional<std::string_view> fileExtension(AudioExportFormat format);
// The extension under which the recording's own file is exported: the one of its container and codec ("m4a",
// "opus"...), whatever name the file was imported under. Reads none of the audio. Blocks.
std::string originalExtension(const LocalLibrary& library, const Uuid& id, const std::stop_token& stop = {});
// As the save dialog lists it.
std::string_view exportFormatTitle(AudioExportFormat format);
// Whether `format` holds as many channels as `audio` has, which the original always does. An export in a form that
// does not fails with unsupportedChannelCount or invalidAudio.
bool holdsChannels(AudioExportFormat format, const AudioMetadata& audio);

// Exports a recording's audio: byte for byte where it already has the form, and otherwise transcoded in constant
// memory. Fails as LocalLibrary::exportSource() and ExportDelivery do, or with another AudioExportError. Blocks.
// What an export changed of the sound: the samples beyond full scale, which a form of integer samples cannot hold and
// which were cut to it. The original keeps them.
struct AudioExportReport {
    std::int64_t clippedSamples = 0;
};

AudioExportReport exportAudio(const LocalLibrary& library, const Uuid& id, AudioExportFormat format,
                              const ExportDelivery& delivery);

} // namespace orvane
