/*
 * Short aliases for std::vector and std::optional, and a base class whose deleted copy operations
 * take away the implicit copying of classes that derive from it.
 */
#pragma once

#include <optional>
#include <vector>

namespace s3d {

template <class T>
using Array = std::vector<T>;

template <class T>
using Optional = std::optional<T>;

class Uncopyable {
protected:
    Uncopyable() = default;
    // Protected so the class serves only as a base and no object is deleted through an Uncopyable
    // pointer.
    ~Uncopyable() = default;

public:
    Uncopyable(const Uncopyable&) = delete;
    Uncopyable& operator=(const Uncopyable&) = delete;
};

}  // namespace s3d
