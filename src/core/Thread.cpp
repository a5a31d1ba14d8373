#include "core/Thread.h"

#include <pthread.h>

#include <exception>
#include <memory>

#include "core/Exception.h"
#include "core/Log.h"

Thread::~Thread() = default;

void Thread::run() {}

bool Thread::start() {
    pthread_t id;
    if (pthread_create(&id, nullptr, &Thread::entry, this) != 0) return false;
    pthread_detach(id);
    return true;
}

void* Thread::entry(void* self) {
    // The guard also deletes the object when the thread is ended by
    // pthread_exit (forced unwinding passes through the handlers below).
    std::unique_ptr<Thread> thread(static_cast<Thread*>(self));
    try {
        thread->run();
    } catch (Exception* e) {
        ExceptionPtr owned(e);
        theLog.log(1, String::tmp.append("Thread::run: uncaught exception: ")
                          ->append(&owned->message));
    } catch (const std::exception& e) {
        theLog.log(1, String::tmp.append("Thread::run: uncaught exception: ")
                          ->append(e.what()));
    }
    return nullptr;
}
