#pragma once
// Small COM helpers: an owning pointer, a callback object for the web view's
// two-argument handlers, and CoTaskMem strings.
#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <utility>

namespace lumvane::win32 {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr& operator=(ComPtr other) {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already owns.
  static ComPtr adopt(T* raw) {
    ComPtr result;
    result.ptr_ = raw;
    return result;
  }
  void reset() {
    if (ptr_) ptr_->Release();
    ptr_ = nullptr;
  }
  T** put() {
    reset();
    return &ptr_;
  }
  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  template <class Other>
  ComPtr<Other> query() const {
    ComPtr<Other> result;
    if (ptr_) ptr_->QueryInterface(Other::iid, reinterpret_cast<void**>(result.put()));
    return result;
  }

 private:
  T* ptr_ = nullptr;
};

// IUnknown for a heap object that implements one interface. It starts with
// the one reference its creator adopts and deletes itself with the last.
template <class Derived, class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::iid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// A COM object implementing one handler interface by a function.
template <class Interface>
class Handler final : public ComObject<Handler<Interface>, Interface> {
 public:
  using First = typename Interface::First;
  using Second = typename Interface::Second;
  using Function = std::function<HRESULT(First, Second)>;

  static ComPtr<Interface> make(Function function) {
    return ComPtr<Interface>::adopt(new Handler(std::move(function)));
  }

  // No C++ exception may unwind into the caller's frames: the runtime is not
  // C++ and would be left in an undefined state.
  HRESULT STDMETHODCALLTYPE Invoke(First first, Second second) override {
    try {
      return function_(first, second);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }

 private:
  explicit Handler(Function function) : function_(std::move(function)) {}
  Function function_;
};

// Takes a string the callee allocated with CoTaskMemAlloc.
inline std::wstring take_co_string(LPWSTR text) {
  std::wstring result = text ? std::wstring(text) : std::wstring();
  if (text) CoTaskMemFree(text);
  return result;
}

// A copy the caller frees with CoTaskMemFree.
inline LPWSTR co_string(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
  return copy;
}

}  // namespace lumvane::win32
