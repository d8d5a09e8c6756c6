/*
 * Starts a named, detached thread that owns its task; nobody can join it, so results must travel
 * through what the task captured.
 */
#include "base/spawn.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace corvane {

void spawn(std::string name, std::function<void()> task) {
  std::thread([name = std::move(name), task = std::move(task)]() mutable {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      task();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "task %s failed: %s\n", name.c_str(), error.what());
    }
  }).detach();
}

}  // namespace corvane
