#pragma once

#include <QObject>

#include <functional>

namespace orvane {

// Turns SIGTERM, SIGINT and SIGHUP into calls of `handler` on the main loop, for as long as `receiver` lives.
// Call it once. A signal that comes before the loop runs is delivered when it does.
void onTerminationSignal(QObject* receiver, std::function<void()> handler);

} // namespace orvane
