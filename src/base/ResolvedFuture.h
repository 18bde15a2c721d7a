#pragma once

#include "base/Future.h"

namespace orvane {

// For a request that is answered without any work, such as a refused one.
template <class T>
Future<T> resolvedFuture(T value) {
    const Future<T> future;
    future.resolve(std::move(value));
    return future;
}

} // namespace orvane
