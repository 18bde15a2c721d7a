/*
 * Builds the default set of outside services from the user's folders and one environment variable,
 * leaving the optional fields absent.
 */
#include "app/AppServices.h"

#include "app/MainExecutor.h"
#include "core/hosted/ManagedEndpoint.h"
#include "platform/files/Places.h"

#include <cstdlib>

namespace orvane {

AppServices AppServices::standard() {
    AppServices services;
    services.libraryFolder = standardLibraryFolder();
    services.settingsFile = places::configHome() / "Orvane" / "settings.json";
    services.executor = makeMainExecutor();
    // An unset variable gives the official origin; a set one is taken as it stands.
    const char* origin = std::getenv("ORVANE_MANAGED_ORIGIN");
    services.managedOrigin = origin ? origin : ManagedEndpoint::official;
    return services;
}

std::filesystem::path AppServices::standardLibraryFolder() {
    return places::dataHome() / "Orvane";
}

} // namespace orvane
