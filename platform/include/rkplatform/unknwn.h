// The platform's component model as the package uses it: the IUnknown base of every interface,
// the one pair of helpers through which reference-counted objects are made and delete
// themselves, and the reference counting of objects that offer one interface.
#pragma once

#include "winbase.h"
#include "winerror.h"
#include "wintypes.h"

#include <new>
#include <utility>

// Slots 0 to 2 of every interface. The destructor is protected and not virtual, so it takes no
// slot: an object is deleted only by its own Release.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace rk::platform {

// Makes a reference-counted object on the heap; null when memory runs out. The object starts with
// the count its constructor gives it and ends in destroy_com_object, called from its Release when
// the count reaches zero. These two helpers are the only places that allocate or delete such
// objects.
template <class T, class... Args>
T* create_com_object(Args&&... args) noexcept
{
    try {
        return new T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <class T>
void destroy_com_object(T* object) noexcept
{
    delete object;
}

// The IUnknown part of an object that offers one interface (`Interface`, whose id is `iid`): it
// answers QueryInterface for that interface and IUnknown, starts with one reference, and deletes
// the object (`Derived`, through destroy_com_object) when the last reference is released.
template <class Derived, class Interface, const IID& iid>
class ComObject : public Interface {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == iid) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&count_)); }

    ULONG Release() override
    {
        LONG count = InterlockedDecrement(&count_);
        if (count == 0)
            destroy_com_object(static_cast<Derived*>(this));
        return static_cast<ULONG>(count);
    }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    LONG count_ = 1; // changed only by interlocked operations
};

// Holds one reference to an interface and releases it when it goes.
template <class T>
class ComRef {
public:
    ComRef() = default;
    // Takes over a reference the caller already owns.
    static ComRef adopt(T* object) { return ComRef(object); }
    // Adds a reference of its own.
    static ComRef retain(T* object)
    {
        if (object != nullptr)
            object->AddRef();
        return ComRef(object);
    }

    ComRef(ComRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept
    {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Gives the reference up to the caller.
    T* detach() { return std::exchange(object_, nullptr); }
    void reset()
    {
        if (T* object = std::exchange(object_, nullptr))
            object->Release();
    }

private:
    explicit ComRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

} // namespace rk::platform
