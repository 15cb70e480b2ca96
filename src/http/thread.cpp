#include "http/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "base/thread_census.h"

namespace sfprom::http {

namespace {

using Task = std::move_only_function<void()>;

extern "C" void* runTask(void* arg) {
  const CountedThread counted;
  std::unique_ptr<Task> task(static_cast<Task*>(arg));
  (*task)();
  return nullptr;
}

Error threadError(const char* operation, int code) {
  return Error{ErrorCode::resourceExhausted, std::string(operation) + ": " + std::strerror(code)};
}

}  // namespace

Status startDetachedThread(Task task, std::size_t stackSize) {
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0)
    return std::unexpected(threadError("pthread_attr_init", rc));
  struct AttributesGuard {
    pthread_attr_t& a;
    ~AttributesGuard() { pthread_attr_destroy(&a); }
  } guard{attributes};
  if (int rc = pthread_attr_setstacksize(&attributes, stackSize); rc != 0)
    return std::unexpected(threadError("pthread_attr_setstacksize", rc));
  if (int rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED); rc != 0)
    return std::unexpected(threadError("pthread_attr_setdetachstate", rc));

  auto owned = std::make_unique<Task>(std::move(task));
  pthread_t thread;
  if (int rc = pthread_create(&thread, &attributes, runTask, owned.get()); rc != 0)
    return std::unexpected(threadError("pthread_create", rc));
  owned.release();  // the thread owns it now
  return {};
}

}  // namespace sfprom::http
