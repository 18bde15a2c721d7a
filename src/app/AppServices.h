#pragma once

#include "base/Executor.h"
#include "local/capture/CaptureSpace.h"
#include "platform/network/HttpClient.h"

#include <filesystem>

namespace orvane {

// Everything outside that the application stands on. The program takes standard(); a test points it elsewhere.
struct AppServices {
    // Holds the database, the audio and the downloaded models.
    std::filesystem::path libraryFolder;
    std::filesystem::path settingsFile;
    // From makeMainExecutor(). Its clock is the application's.
    ExecutorPtr executor;
    NetworkRoute network;
    // There is no hosted service unless it is a valid origin.
    std::string managedOrigin;
    // The free space of the library's file system when absent.
    std::optional<CaptureSpace> captureSpace;
    // The bundle's list of speech models when absent.
    std::optional<std::filesystem::path> speechCatalogue;

    // The user's folders, real time and the real network.
    static AppServices standard();
    // The library folder of standard(), which needs no application object.
    static std::filesystem::path standardLibraryFolder();
};

} // namespace orvane
