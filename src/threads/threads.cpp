#include "threads/threads.h"

#include <pthread.h>

#include <memory>

namespace tovrel {

namespace {
struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Linux keeps 15 characters of a thread's name.
  pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}
}  // namespace

bool spawn_named_thread(const std::string& name, std::function<void()> body, size_t stack_size) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new Start{name, std::move(body)};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, thread_entry, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return false;
  }
  return true;
}

}  // namespace tovrel
