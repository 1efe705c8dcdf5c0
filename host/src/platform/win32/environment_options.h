/*
 * Implements the WebView2 environment options interface as a COM object that stores three strings
 * and one flag. make is the only way to construct it, because the constructor is private. Each
 * getter hands out a fresh copy through give, and each setter copies the value in through take.
 * Both report failure as an HRESULT and never as a C++ exception.
 */
#pragma once
#include <string>

#include "platform/win32/com.h"
#include "platform/win32/webview2.h"

namespace lumvane::win32 {

// The options the environment is created with: browser arguments only; the
// language and single sign-on stay at the runtime's defaults.
class EnvironmentOptions final : public ComObject<EnvironmentOptions, wv2::ICoreWebView2EnvironmentOptions> {
 public:
  // Wraps the newly allocated object in a ComPtr through adopt and returns it to the caller.
  static ComPtr<wv2::ICoreWebView2EnvironmentOptions> make(std::wstring browser_arguments) {
    return ComPtr<wv2::ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(std::move(browser_arguments)));
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return give(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return take(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return give(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return take(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

 private:
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  // A null out pointer gives E_POINTER; a null result from co_string is reported as E_OUTOFMEMORY.
  static HRESULT give(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_string(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  // A null value clears the field to an empty string. A std::bad_alloc from the copy is caught, so
  // no exception crosses the COM boundary.
  static HRESULT take(std::wstring& field, LPCWSTR value) {
    try {
      field = value ? value : L"";
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  std::wstring arguments_;
  std::wstring language_;
  // The oldest runtime whose interfaces this host relies on.
  std::wstring target_version_ = L"86.0.616.0";
  // Stays FALSE unless a caller sets it through put_AllowSingleSignOnUsingOSPrimaryAccount.
  BOOL single_sign_on_ = FALSE;
};

}  // namespace lumvane::win32
