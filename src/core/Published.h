#pragma once

#include <QObject>
#include <QPointer>
#include <concepts>
#include <utility>

// The one write rule of every published property of the core's model objects: the new value is
// always stored, and the change signal fires only when a type with equality actually changed (or on
// every write for a type without equality). A Network compares by id alone, so a refreshed current
// network with a new signal is stored without a notification.
template <typename T> inline constexpr bool publishesOnlyOnChange = std::equality_comparable<T>;
// A weak reference compares by identity but counts as having no equality: every write notifies.
template <typename T> inline constexpr bool publishesOnlyOnChange<QPointer<T>> = false;

template <typename Owner, typename T, typename U>
bool publish(Owner* owner, T& field, U&& value, void (Owner::*changed)()) {
    bool differs = true;
    if constexpr (publishesOnlyOnChange<T>)
        differs = !(field == value);
    field = std::forward<U>(value);
    if (differs)
        emit(owner->*changed)();
    return differs;
}
