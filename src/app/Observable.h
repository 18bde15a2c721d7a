#pragma once

#include <QObject>

#include <utility>

namespace orvane {

// State that views show. Main thread only.
class Observable : public QObject {
    Q_OBJECT

public:
    // Calls `refresh` after each change, for as long as `receiver` lives.
    template <class Refresh>
    void onChange(const QObject* receiver, Refresh refresh) const {
        connect(this, &Observable::changed, receiver, std::move(refresh));
    }

Q_SIGNALS:
    // Once for each turn of the loop in which anything changed, and never from inside a setter.
    void changed();

protected:
    void notify();

    // Assigns, and notifies when the value differs.
    template <class Field, class Value>
    void set(Field& field, Value&& value) {
        if (field == value)
            return;
        field = std::forward<Value>(value);
        notify();
    }

private:
    bool notificationQueued_ = false;
};

} // namespace orvane
