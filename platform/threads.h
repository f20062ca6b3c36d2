#ifndef PLATFORM_THREADS_H
#define PLATFORM_THREADS_H

// Threads whose work the program may abandon at its end (a step the user quits, the watcher of a
// child program, a progress loop). The end never waits for one: such a thread is neither joined nor
// cancelled then, and it is not detached either: it is kept, with all it refers to, until the process
// ends. What such work touches must live as long (`Common::NoDestructor`, the heap).

#include <functional>

namespace Platform {

// Runs `work` on a new thread kept until the process ends; the threads of finished work are collected
// when the next one starts. Any thread.
void StartThread(std::function<void()> work);

}  // namespace Platform

#endif
