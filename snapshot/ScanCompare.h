#pragma once

// The comparisons of a value scan as templates over the value's C++ type, shared by the tests
// chosen per scan (ScanValue.cpp) and the engine's window loops (ValueScan.cpp), so there is one
// rule for "equal", "increased by" and the rest.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "snapshot/ScanValue.h"

namespace kx::snapshot::compare {

__extension__ using Wide = __int128;

template <typename T>
[[nodiscard]] inline T Load(const std::uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <typename T>
[[nodiscard]] inline T As(ScanValue v)
{
    T value;
    std::memcpy(&value, &v.bits, sizeof value);
    return value;
}

// Equal within the tolerance for floats (NaN equals nothing), exactly for integers.
template <typename T>
[[nodiscard]] inline bool Equal(T a, T b, double tolerance)
{
    if constexpr (std::is_floating_point_v<T>) {
        return a == b || std::fabs(static_cast<double>(a) - static_cast<double>(b)) <= tolerance;
    } else {
        static_cast<void>(tolerance);
        return a == b;
    }
}

template <typename T>
[[nodiscard]] inline bool InRange(T x, T low, T high)
{
    return low <= x && x <= high;
}

// now - before == amount: integers exactly (no wrap-around), floats within the tolerance.
template <typename T>
[[nodiscard]] inline bool ChangedBy(T now, T before, ScanValue amount, double tolerance)
{
    if constexpr (std::is_floating_point_v<T>) {
        const double step = static_cast<double>(now) - static_cast<double>(before);
        return std::fabs(step - static_cast<double>(As<T>(amount))) <= tolerance;
    } else {
        static_cast<void>(tolerance);
        return static_cast<Wide>(now) - static_cast<Wide>(before) == static_cast<Wide>(amount.bits);
    }
}

template <typename T, NextKind K>
[[nodiscard]] inline bool Next(const std::uint8_t* nowBytes, const std::uint8_t* beforeBytes, const Comparison& c)
{
    if constexpr (K == NextKind::kChanged) return std::memcmp(nowBytes, beforeBytes, sizeof(T)) != 0;
    if constexpr (K == NextKind::kUnchanged) return std::memcmp(nowBytes, beforeBytes, sizeof(T)) == 0;
    const T now = Load<T>(nowBytes);
    const T before = Load<T>(beforeBytes);
    if constexpr (K == NextKind::kEqual) return Equal(now, As<T>(c.value), c.tolerance);
    if constexpr (K == NextKind::kNotEqual) return !Equal(now, As<T>(c.value), c.tolerance);
    if constexpr (K == NextKind::kLess) return now < As<T>(c.value);
    if constexpr (K == NextKind::kGreater) return now > As<T>(c.value);
    if constexpr (K == NextKind::kIncreased) return now > before;
    if constexpr (K == NextKind::kDecreased) return now < before;
    if constexpr (K == NextKind::kIncreasedBy) return ChangedBy(now, before, c.value, c.tolerance);
    if constexpr (K == NextKind::kDecreasedBy) return ChangedBy(before, now, c.value, c.tolerance);
    return false;
}

template <typename T, FirstKind K>
[[nodiscard]] inline bool First(const std::uint8_t* nowBytes, const Comparison& c)
{
    const T now = Load<T>(nowBytes);
    if constexpr (K == FirstKind::kExact) return Equal(now, As<T>(c.value), c.tolerance);
    if constexpr (K == FirstKind::kRange) return InRange(now, As<T>(c.value), As<T>(c.high));
    return true;
}

// Calls f with a value of the C++ type of `type` (its value is meaningless; only its type counts).
template <typename F>
decltype(auto) WithType(ValueType type, F&& f)
{
    switch (type) {
        case ValueType::kI8:
            return f(std::int8_t{});
        case ValueType::kU8:
            return f(std::uint8_t{});
        case ValueType::kI16:
            return f(std::int16_t{});
        case ValueType::kU16:
            return f(std::uint16_t{});
        case ValueType::kI32:
            return f(std::int32_t{});
        case ValueType::kU32:
            return f(std::uint32_t{});
        case ValueType::kI64:
            return f(std::int64_t{});
        case ValueType::kU64:
            return f(std::uint64_t{});
        case ValueType::kF32:
            return f(float{});
        case ValueType::kF64:
            break;
    }
    return f(double{});
}

}  // namespace kx::snapshot::compare
