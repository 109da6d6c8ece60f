// Core Foundation, as far as the tools use it: reference-counted objects handed across the
// Core Audio property interface (strings, the tap description), and the plain dictionary that
// describes an aggregate device.
//
// Objects follow Core Foundation's ownership rule: a function with Create or Copy in its name,
// and a Core Audio property read of an object, gives the caller one reference, which the caller
// gives back with CFRelease. cf::Ref holds such a reference for C++ code.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace cf {

// The root of every reference-counted platform object. Starts with one reference.
class Object {
  public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() const { references_.fetch_add(1, std::memory_order_relaxed); }
    void release() const {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }

  protected:
    virtual ~Object() = default;

  private:
    mutable std::atomic<std::int64_t> references_{1};
};

using CFTypeRef = const Object*;

inline CFTypeRef CFRetain(CFTypeRef object) {
    if (object != nullptr) {
        object->retain();
    }
    return object;
}
inline void CFRelease(CFTypeRef object) {
    if (object != nullptr) {
        object->release();
    }
}

// An immutable text (CFStringRef), held as UTF-8.
class String final : public Object {
  public:
    explicit String(std::string utf8) : utf8_(std::move(utf8)) {}
    const std::string& utf8() const { return utf8_; }

  private:
    std::string utf8_;
};
using CFStringRef = const String*;

// Gives the caller one reference.
inline CFStringRef CFStringCreateWithUtf8(std::string_view utf8) {
    return new String(std::string(utf8));
}

// An owned reference: releases on destruction, retains on copy.
template <typename T>
class Ref {
  public:
    Ref() = default;
    // Takes over a reference the caller owns (from a Create/Copy function or a property read).
    static Ref adopt(const T* object) {
        Ref ref;
        ref.object_ = object;
        return ref;
    }
    // Takes a new reference of an object someone else owns.
    static Ref retain(const T* object) {
        CFRetain(object);
        return adopt(object);
    }
    Ref(const Ref& other) : object_(other.object_) { CFRetain(object_); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { CFRelease(object_); }

    const T* get() const { return object_; }
    // Mutable access for the objects that have setters (the tap description).
    T* mutableGet() const { return const_cast<T*>(object_); }
    const T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    const T* object_ = nullptr;
};

// A property-list value: what an aggregate device description is built from (texts, booleans,
// numbers, lists and dictionaries with text keys).
struct Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;
struct Value {
    std::variant<std::string, bool, std::int64_t, double, Array, Dictionary> content;

    Value(std::string text) : content(std::move(text)) {}
    Value(const char* text) : content(std::string(text)) {}
    Value(bool flag) : content(flag) {}
    Value(std::int64_t number) : content(number) {}
    Value(double number) : content(number) {}
    Value(Array list) : content(std::move(list)) {}
    Value(Dictionary dictionary) : content(std::move(dictionary)) {}
};

}  // namespace cf
