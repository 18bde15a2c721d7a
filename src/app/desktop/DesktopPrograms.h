#pragma once

#include <string>
#include <vector>

// Other programs of the user's desktop. They are started on their own and outlive us.
namespace orvane {

// Starts the first of `commands` that is installed; each is a program and its arguments. False when none starts.
bool launchFirstInstalled(const std::vector<std::vector<std::string>>& commands);

bool openSoundRecorder();
bool openSoundSettings();

} // namespace orvane
