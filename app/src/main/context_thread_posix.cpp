/*
 * Runs a job on a pthread with a large stack and blocks until it ends. The job record lives on the
 * caller's stack and is shared by pointer, which works only because the caller joins before it
 * returns or reads the error.
 */
#include "main/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace dorvex {
namespace {

struct Job {
  // Borrowed from the caller, not copied.
  const std::function<void()>* work;
  std::string name;
  std::exception_ptr error;
};

void* trampoline(void* arg) {
  auto* job = static_cast<Job*>(arg);
  // Linux limits thread names to 15 characters.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    (*job->work)();
  } catch (...) {
    // Carried back to the waiting thread rather than ending the process here.
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

Status run_on_big_stack(const std::string& name, const std::function<void()>& work) {
  // pthread functions return their error number and do not set errno, so it is passed in.
  const auto failed = [](int err) {
    return fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(err));
  };
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return failed(err);
  Job job{&work, name, nullptr};
  pthread_t thread;
  int err = pthread_attr_setstacksize(&attr, kContextStackBytes);
  if (err == 0) err = pthread_create(&thread, &attr, &trampoline, &job);
  pthread_attr_destroy(&attr);
  if (err) return failed(err);
  // After the join the new thread can no longer write job.error, so it is read without a lock.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return {};
}

}  // namespace dorvex
