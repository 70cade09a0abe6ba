#pragma once

#include <exception>
#include <typeinfo>

namespace platform {

namespace detail {
// The same look by a rethrow and a catch clause: the portable form, and the reference the
// tests hold the other to.
template <typename T>
const T* exceptionAsByRethrow(const std::exception_ptr& error) noexcept {
    if (!error) return nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const T& typed) {
        return &typed;
    } catch (...) {
        return nullptr;
    }
}
} // namespace detail

// The error inside `error` as a `T` (or a class derived from it), or null when it is not one:
// what `catch (const T&)` would catch, read without throwing. Errors travel as exception_ptr
// and are looked into on every failed request, where a rethrow per look would unwind through
// the program's tables each time. With libstdc++ the look asks the exception's type object,
// as its personality routine does when it matches a catch clause; elsewhere it rethrows.
// The pointer lives as long as `error` holds the exception.
template <typename T>
const T* exceptionAs(const std::exception_ptr& error) noexcept {
    if (!error) return nullptr;
#if defined(__GLIBCXX__) && defined(__GXX_RTTI)
    // libstdc++'s exception_ptr is one pointer, to the thrown object.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const std::type_info* thrown = error.__cxa_exception_type();
    if (!thrown || thrown->__is_pointer_p()) return nullptr;
    void* object = *reinterpret_cast<void* const*>(&error);
    if (!typeid(T).__do_catch(thrown, &object, 1)) return nullptr;
    return static_cast<const T*>(object);
#else
    return detail::exceptionAsByRethrow<T>(error);
#endif
}

} // namespace platform
