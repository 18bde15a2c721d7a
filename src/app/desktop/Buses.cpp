#include "app/desktop/Buses.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#include <sanitizer/lsan_interface.h>
#define ORVANE_LEAK_CHECKED
#endif
#endif

namespace orvane {
namespace {

// Only for what this thread allocates meanwhile, and what that alone holds.
class LeakCheckPause {
public:
#ifdef ORVANE_LEAK_CHECKED
    LeakCheckPause() { __lsan_disable(); }
    ~LeakCheckPause() { __lsan_enable(); }
#else
    // Not defaulted, so that a pause is never reported as unused.
    LeakCheckPause() {}
    ~LeakCheckPause() {}
#endif
    LeakCheckPause(const LeakCheckPause&) = delete;
    LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

} // namespace

QDBusConnection sessionBus() {
    const LeakCheckPause pause;
    return QDBusConnection::sessionBus();
}

QDBusConnection connectToBus(QDBusConnection::BusType bus, const QString& name) {
    const LeakCheckPause pause;
    return QDBusConnection::connectToBus(bus, name);
}

QDBusConnection connectToBus(const QString& address, const QString& name) {
    const LeakCheckPause pause;
    return QDBusConnection::connectToBus(address, name);
}

} // namespace orvane
