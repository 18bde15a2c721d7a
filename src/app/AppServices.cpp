#include "app/AppServices.h"

#include "app/MainExecutor.h"
#include "platform/files/Places.h"

namespace orvane {

AppServices AppServices::standard() {
    AppServices services;
    services.libraryFolder = places::dataHome() / "Orvane";
    services.settingsFile = places::configHome() / "Orvane" / "settings.json";
    services.executor = makeMainExecutor();
    return services;
}

} // namespace orvane
