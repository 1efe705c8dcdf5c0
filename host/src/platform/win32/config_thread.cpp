/*
 * Runs a job on a new thread, named where the system allows it, with a reserved stack size, and
 * waits for it to end. The Job on the caller's frame stays valid because run_on_thread waits
 * before returning.
 */
#include <windows.h>

#include "shell.h"
#include "platform/win32/text.h"

namespace lumvane {
namespace {

struct Job {
  const char* name;
  const std::function<void()>* run;
};

DWORD WINAPI thread_main(void* raw) {
  const auto* job = static_cast<Job*>(raw);
  // Thread names exist from Windows 10 1607 on; elsewhere the thread has none.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // SetThreadDescription is looked up at run time, so the program still runs where kernel32 lacks
  // it.
  if (auto set = reinterpret_cast<SetDescription>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")))) {
    set(GetCurrentThread(), win32::widen(job->name).c_str());
  }
  (*job->run)();
  return 0;
}

}  // namespace

std::optional<std::string> run_on_thread(const char* name, std::size_t stack_bytes,
                                         const std::function<void()>& job) {
  Job context{name, &job};
  // STACK_SIZE_PARAM_IS_A_RESERVATION makes stack_bytes the reserved stack size rather than the
  // initially committed one.
  HANDLE thread = CreateThread(nullptr, stack_bytes, thread_main, &context, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return win32::system_message(GetLastError());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return std::nullopt;
}

}  // namespace lumvane
