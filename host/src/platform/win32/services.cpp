#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <thread>

#include "platform/win32/text.h"
#include "platform/win32/win32_app.h"

namespace lumvane::win32 {
namespace {

struct OpenResult {
  std::function<void(std::optional<std::string>)> done;
  std::optional<std::string> error;
};

// Shell calls may load shell extensions that want COM on their thread.
struct WorkerApartment {
  HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  ~WorkerApartment() {
    if (SUCCEEDED(result)) CoUninitialize();
  }
};

std::optional<std::string> run_default_action(const std::wstring& target) {
  WorkerApartment apartment;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No verb: the shell's default action. No error dialog: the page hears of it.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return std::nullopt;
  return system_message(GetLastError());
}

std::optional<std::string> select_in_folder(const std::wstring& path) {
  WorkerApartment apartment;
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT result = SHParseDisplayName(path.c_str(), nullptr, &item, 0, nullptr);
  if (SUCCEEDED(result)) {
    result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    CoTaskMemFree(item);
  }
  if (SUCCEEDED(result)) return std::nullopt;
  return system_message(static_cast<DWORD>(result));
}

// Runs `work` on a worker thread and hands its result to `done` on the
// window's thread.
void on_worker(App& app, std::function<std::optional<std::string>()> work,
               std::function<void(std::optional<std::string>)> done) {
  HWND window = app.window;
  if (!window) {
    done(std::string("the window is closed"));
    return;
  }
  std::thread([window, work = std::move(work), done = std::move(done)]() mutable {
    auto* result = new OpenResult{std::move(done), work()};
    // Nobody is left to answer once the window is gone.
    if (!PostMessageW(window, kOpenFinishedMessage, 0, reinterpret_cast<LPARAM>(result))) delete result;
  }).detach();
}

}  // namespace

void shell_open(App& app, std::wstring target, std::function<void(std::optional<std::string>)> done) {
  on_worker(app, [target = std::move(target)] { return run_default_action(target); }, std::move(done));
}

void finish_shell_open(LPARAM raw) {
  std::unique_ptr<OpenResult> result(reinterpret_cast<OpenResult*>(raw));
  result->done(result->error);
}

void Services::open_url(const std::string& url, Respond done) {
  shell_open(app_, widen(url), [done = std::move(done)](std::optional<std::string> error) {
    done(error ? Answer::reject(*error) : Answer::resolve("null"));
  });
}

void Services::reveal_item_in_dir(const std::string& path, Respond done) {
  on_worker(app_, [target = widen(path)] { return select_in_folder(target); },
            [done = std::move(done)](std::optional<std::string> error) {
              done(error ? Answer::reject(*error) : Answer::resolve("null"));
            });
}

void Services::close_window(const std::string& label) {
  // As the close button does, once the call's answer is on its way.
  if (label == app_.config.window.label && app_.window) PostMessageW(app_.window, WM_CLOSE, 0, 0);
}

}  // namespace lumvane::win32
