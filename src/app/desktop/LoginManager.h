#pragma once

#include "base/ScopeExit.h"

#include <QDBusConnection>
#include <QObject>

namespace orvane {

// The machine's sleep, as logind tells of it. Without logind nothing is told and nothing is held.
class LoginManager : public QObject {
    Q_OBJECT

public:
    LoginManager();
    ~LoginManager() override;

    // Until the result is dropped the machine does not sleep for being idle, and a sleep that the user asks for
    // waits a few seconds after willSleep().
    ScopeExit keepAwake(const QString& reason);

Q_SIGNALS:
    void willSleep();

private Q_SLOTS:
    void prepareForSleep(bool entering);

private:
    QDBusConnection bus_;
};

} // namespace orvane
