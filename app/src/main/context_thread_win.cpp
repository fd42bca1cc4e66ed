/*
 * Runs a job on a Windows thread with a large stack and blocks until it ends. The returned Status
 * tells only whether the thread could be made; an exception thrown by the work is thrown again in
 * the caller.
 */
#include "main/context_thread.h"

#include <exception>

#include "platform/win32.h"

namespace dorvex {
namespace {

struct Job {
  // Borrowed from the caller, who waits for the thread before leaving.
  const std::function<void()>* work;
  std::wstring name;
  std::exception_ptr error;
};

// SetThreadDescription is missing from older systems: looked up, not linked.
void name_thread(const std::wstring& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Where the function is not found, the thread simply runs without a name.
  if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
    if (auto set = reinterpret_cast<SetDescription>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))) {
      set(::GetCurrentThread(), name.c_str());
    }
  }
}

DWORD WINAPI trampoline(void* arg) {
  auto* job = static_cast<Job*>(arg);
  name_thread(job->name);
  try {
    (*job->work)();
  } catch (...) {
    // Carried back to the waiting thread rather than ending the process here.
    job->error = std::current_exception();
  }
  return 0;
}

}  // namespace

Status run_on_big_stack(const std::string& name, const std::function<void()>& work) {
  Job job{&work, platform::win32::widen(name), nullptr};
  // With the reservation flag the 8 MiB are address space set aside; without it they would be
  // committed at once.
  platform::win32::Handle thread(::CreateThread(nullptr, kContextStackBytes, &trampoline, &job,
                                                STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) {
    return fail("unable to create thread with 8MiB stack: " + platform::win32::last_error_text());
  }
  ::WaitForSingleObject(thread.get(), INFINITE);
  // Read only after the wait, when the thread can no longer write it.
  if (job.error) std::rethrow_exception(job.error);
  return {};
}

}  // namespace dorvex
