#pragma once

#include "app/Observable.h"

#include <QDBusVariant>

#include <optional>

namespace orvane {

// What the desktop's settings portal says about colours and motion, kept current. It is asked in the background;
// until it answers, and where there is none, nothing is preferred.
class DesktopAppearance : public Observable {
    Q_OBJECT

public:
    DesktopAppearance();

    std::optional<bool> prefersDark() const { return prefersDark_; }
    bool increasedContrast() const { return increasedContrast_; }
    bool reducedMotion() const { return reducedMotion_ || !animationsEnabled_; }

private Q_SLOTS:
    void applySetting(const QString& group, const QString& key, const QDBusVariant& setting);

private:
    std::optional<bool> prefersDark_;
    bool increasedContrast_ = false;
    bool reducedMotion_ = false;
    bool animationsEnabled_ = true;
};

} // namespace orvane
