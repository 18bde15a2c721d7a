#pragma once

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

namespace orvane {

// Orders `values` by `key`; values with equivalent keys keep their order.
// std::stable_sort of libstdc++ 12 calls a deprecated function, which clang reports at every use.
template <class T, class Order = std::less<>, class Key = std::identity>
void stableSort(std::vector<T>& values, Order order = {}, Key key = {}) {
    std::vector<std::size_t> positions(values.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::ranges::sort(positions, [&](std::size_t a, std::size_t b) {
        const auto& keyA = std::invoke(key, values[a]);
        const auto& keyB = std::invoke(key, values[b]);
        return a < b ? !order(keyB, keyA) : order(keyA, keyB);
    });

    std::vector<T> sorted;
    sorted.reserve(values.size());
    for (const auto position : positions)
        sorted.push_back(std::move(values[position]));
    values = std::move(sorted);
}

} // namespace orvane
