#pragma once

#include "base/Uuid.h"

#include <QColor>

#include <array>
#include <string>
#include <string_view>

// The colour and the initial that stand for a speaker or a person in every speaker view. Main thread only.
namespace orvane::SpeakerVisual {

const std::array<QColor, 8>& paletteColors();

// A speaker by its position in the meeting's roster; any integer, negative ones too.
QColor color(std::int64_t number);
// A person by id: its first byte picks the colour.
QColor color(const Uuid& id);

// What an avatar shows of a name or a label: 说话人 12 gives 12, speaker_3 gives 3, 张三 gives 张, a blank gives 人.
std::string initial(std::string_view label);

} // namespace orvane::SpeakerVisual
