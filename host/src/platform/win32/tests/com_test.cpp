// The COM boundary: nothing C++ throws in a handler reaches the runtime.
#include "platform/win32/com.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/win32/webview2.h"

namespace lumvane {
namespace {

using Completed = wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;

// The wrapper is expected to turn a std::runtime_error into E_UNEXPECTED and a std::bad_alloc into
// E_OUTOFMEMORY.
TEST(ComHandler, AnExceptionBecomesAFailureResult) {
  auto throws_error =
      win32::Handler<Completed>::make([](HRESULT, LPCWSTR) -> HRESULT { throw std::runtime_error("in the handler"); });
  auto throws_bad_alloc = win32::Handler<Completed>::make([](HRESULT, LPCWSTR) -> HRESULT { throw std::bad_alloc(); });
  auto answers = win32::Handler<Completed>::make([](HRESULT result, LPCWSTR) { return result; });
  EXPECT_EQ(throws_error->Invoke(S_OK, L"id"), E_UNEXPECTED);
  EXPECT_EQ(throws_bad_alloc->Invoke(S_OK, L"id"), E_OUTOFMEMORY);
  // S_FALSE, rather than S_OK, shows that a normal return passes its own HRESULT through
  // unchanged.
  EXPECT_EQ(answers->Invoke(S_FALSE, L"id"), S_FALSE);
}

}  // namespace
}  // namespace lumvane
