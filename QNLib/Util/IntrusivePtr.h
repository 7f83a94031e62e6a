// The owning pointer of objects that carry their own reference count (media types, samples):
// the count lives in the object, so any holder can hand out another owner from a raw pointer.
#pragma once

namespace QNLib::Util {

// T has addRef() and release(); release destroys the object when its count reaches zero. A new
// object starts with a count of one, which adopt takes over.
template <class T>
class IntrusivePtr {
public:
    IntrusivePtr() = default;
    // Adds a reference to object.
    explicit IntrusivePtr(T* object) : object_(object) {
        if (object_) object_->addRef();
    }
    // Takes over a reference the caller already holds (a freshly built object's first one).
    static IntrusivePtr adopt(T* object) {
        IntrusivePtr p;
        p.object_ = object;
        return p;
    }

    IntrusivePtr(const IntrusivePtr& other) : object_(other.object_) {
        if (object_) object_->addRef();
    }
    IntrusivePtr(IntrusivePtr&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    // Adds a reference to the new object before releasing the old one.
    IntrusivePtr& operator=(const IntrusivePtr& other) {
        T* old = object_;
        if (other.object_) other.object_->addRef();
        object_ = other.object_;
        if (old) old->release();
        return *this;
    }
    IntrusivePtr& operator=(IntrusivePtr&& other) noexcept {
        if (this != &other) {
            T* old = object_;
            object_ = other.object_;
            other.object_ = nullptr;
            if (old) old->release();
        }
        return *this;
    }
    ~IntrusivePtr() { reset(); }

    void reset() {
        T* old = object_;
        object_ = nullptr;
        if (old) old->release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

}  // namespace QNLib::Util
