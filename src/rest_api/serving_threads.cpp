#include "rest_api/serving_threads.hpp"

#include <malloc.h>

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace corvane {
namespace {

thread_local bool pool_thread = false;
thread_local std::vector<std::function<void()>> after_calls;

void run_after_calls() {
  auto actions = std::move(after_calls);
  after_calls.clear();
  for (auto& action : actions) action();
}

}  // namespace

IoThreads::IoThreads(std::size_t count) {
  if (count == 0) count = 1;
  for (std::size_t i = 0; i < count; ++i) {
    // One thread runs each context.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    guards_.emplace_back(boost::asio::make_work_guard(*contexts_.back()));
  }
}

IoThreads::~IoThreads() = default;

boost::asio::io_context& IoThreads::next() {
  std::lock_guard<std::mutex> held(mutex_);
  turn_ = (turn_ + 1) % contexts_.size();
  return *contexts_[turn_];
}

void IoThreads::run() {
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < contexts_.size(); ++i) {
    try {
      threads.emplace_back([context = contexts_[i].get()] { context->run(); });
    } catch (const std::system_error&) {  // no thread: its connections are served once one ends
      break;
    }
  }
  contexts_.front()->run();
  for (auto& thread : threads) thread.join();
  // A context whose thread could not start still ends its connections here.
  for (std::size_t i = 1 + threads.size(); i < contexts_.size(); ++i) contexts_[i]->run();
}

void IoThreads::release() {
  std::lock_guard<std::mutex> held(mutex_);
  for (auto& guard : guards_) guard.reset();
}

HandlerPool::~HandlerPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> held(mutex_);
    ended_ = true;
    for (Idle* idle : idle_) {
      idle->ended = true;
      idle->wake.notify_one();
    }
    idle_.clear();
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

HandlerPool::Taken HandlerPool::submit(std::function<void()> call) {
  std::lock_guard<std::mutex> held(mutex_);
  if (!idle_.empty()) {
    Idle* idle = idle_.back();
    idle_.pop_back();
    idle->call = std::move(call);
    idle->wake.notify_one();
    return Taken::running;
  }
  if (threads_.size() < bound_ && !ended_) {
    // The call stays here until the thread has started, so a thread that cannot start loses nothing.
    auto first = std::make_shared<std::function<void()>>(std::move(call));
    try {
      threads_.emplace_back([this, first] { serve(std::move(*first)); });
      return Taken::running;
    } catch (const std::system_error&) {  // no thread now: the call waits for one
      call = std::move(*first);
    }
  }
  if (queue_.size() >= queue_bound_) return Taken::full;
  queue_.push_back(std::move(call));
  return Taken::queued;
}

bool HandlerPool::running_here() { return pool_thread; }

void HandlerPool::after_call(std::function<void()> action) {
  if (!pool_thread) return action();
  after_calls.push_back(std::move(action));
}

void HandlerPool::serve(std::function<void()> call) {
  pool_thread = true;
  Idle me;
  for (;;) {
    call();
    call = nullptr;  // what the call held goes before the thread waits again
    bool waits = false;
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (!queue_.empty()) {
        call = std::move(queue_.front());
        queue_.pop_front();
      } else if (!ended_) {
        idle_.push_back(&me);
        waits = true;
      }
    }
    // Free again before the answer goes out: the request it lets in is given to this thread.
    run_after_calls();
    if (call) continue;
    if (!waits) return;
    // A thread about to wait gives back what its calls freed: each thread has its own allocator arena, which
    // otherwise keeps a large answer's room for as long as the thread lives.
    ::malloc_trim(0);
    std::unique_lock<std::mutex> held(mutex_);
    me.wake.wait(held, [&] { return me.call || me.ended; });
    if (!me.call) return;
    call = std::move(me.call);
    me.call = nullptr;
  }
}

}  // namespace corvane
