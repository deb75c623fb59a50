// fxhost studio: the GL worker and its queue.
//
// Locking: mutex_ guards the queue of tasks and the stopping flag only, and is never held while
// a task runs: tasks run one at a time on the worker's thread, in the order posted (a task may run
// those posted since it began through RunPending, as a render job does between its frames), so
// what only tasks touch needs no lock of its own.
#include "host/commands/StudioParts.h"

namespace fxhost::studio {

GlWorker::~GlWorker() { Stop(); }

void GlWorker::Start() {
  thread_ = std::thread([this] { Loop(); });
}

void GlWorker::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void GlWorker::RunPending() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void GlWorker::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void GlWorker::Loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
    }
    RunPending();
  }
}

}  // namespace fxhost::studio
