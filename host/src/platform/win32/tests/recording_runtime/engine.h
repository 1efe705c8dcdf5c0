#pragma once
// The browser's part, played from the script: what the host asked for and
// has not been answered yet, and the script's progress. One per process,
// used on the host's window thread only.
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/win32/tests/recording_runtime/objects.h"

namespace lumvane::recording {

struct Engine {
  ComPtr<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> environment_requested;
  struct ControllerRequest {
    ComPtr<wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> handler;
    HWND parent;
  };
  std::vector<ControllerRequest> controller_requested;
  std::vector<ComPtr<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> scripts_added;
  ComPtr<Controller> controller;            // the latest created
  int documents = 0;                        // documents shown so far
  std::map<std::string, int> calls;         // host calls by name
  std::map<std::string, HRESULT> failures;  // injected, by method name
  std::vector<std::string> posted;          // the host's web messages, in order
  std::vector<nlohmann::json> steps;
  std::size_t next_step = 0;
};

Engine& engine();

// Counts and records one call of the host.
void record_call(const char* method, nlohmann::json details = nlohmann::json::object());

// Runs `task` later from the host's message loop, then goes on with the script.
void post(std::function<void()> task);

// A navigation of the top document, raised as the browser raises it.
void navigate(WebView& webview, const std::wstring& uri, bool user_initiated);

}  // namespace lumvane::recording
