/*
 * Merges repeated notify() calls into one queued changed(), clearing the flag first so that slots
 * can queue another.
 */
#include "app/Observable.h"

namespace orvane {

void Observable::notify() {
    if (std::exchange(notificationQueued_, true))
        return;
    const auto deliver = [this] {
        notificationQueued_ = false;
        Q_EMIT changed();
    };
    QMetaObject::invokeMethod(this, deliver, Qt::QueuedConnection);
}

} // namespace orvane
