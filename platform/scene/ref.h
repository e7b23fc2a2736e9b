// References to scene objects and components that can tell when their target is gone.
//
// The scene owns every object and component. A Ref is a pointer plus a weak token of its
// target's lifetime: the existence test fails for an empty Ref and for a destroyed target,
// and using such a Ref throws MissingReferenceError, the one error the frame loop catches.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace tp {

class MissingReferenceError : public std::runtime_error {
public:
    explicit MissingReferenceError(const std::string& what) : std::runtime_error(what) {}
};

// Base of everything a Ref can point at.
class Lifetime {
public:
    Lifetime() : token_(std::make_shared<char>(0)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    bool alive() const { return token_ != nullptr; }
    const std::shared_ptr<char>& lifetimeToken() const { return token_; }

protected:
    ~Lifetime() = default;
    // Every Ref to this target fails its existence test from now on.
    void EndLifetime() { token_.reset(); }

private:
    std::shared_ptr<char> token_;
};

// Human-readable kind of a referenced type, for error messages. Types declare
// `static constexpr const char* kTypeName`.
template <class T>
constexpr const char* RefKindName() {
    if constexpr (requires { T::kTypeName; }) return T::kTypeName;
    else return "object";
}

[[noreturn]] void ThrowMissingReference(const char* kind, bool destroyed);

template <class T>
class Ref {
public:
    using Target = T;
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* target) : ptr_(target) {
        if (target) token_ = target->lifetimeToken();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Ref(const Ref<U>& other) : ptr_(other.ptr_), token_(other.token_) {}

    // The existence test.
    bool Exists() const { return ptr_ != nullptr && !token_.expired(); }
    explicit operator bool() const { return Exists(); }
    bool IsEmpty() const { return ptr_ == nullptr; }

    // The target, or MissingReferenceError.
    T& Get() const {
        if (!Exists()) ThrowMissingReference(RefKindName<T>(), ptr_ != nullptr);
        return *ptr_;
    }
    T* operator->() const { return &Get(); }
    T& operator*() const { return Get(); }
    // The target or nullptr; never throws. For platform code only.
    T* TryGet() const { return Exists() ? ptr_ : nullptr; }

    friend bool operator==(const Ref& a, const Ref& b) { return a.ptr_ == b.ptr_; }

private:
    template <class U>
    friend class Ref;
    T* ptr_ = nullptr;
    std::weak_ptr<char> token_;
};

}  // namespace tp
