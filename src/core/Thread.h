#ifndef TARVEX_CORE_THREAD_H
#define TARVEX_CORE_THREAD_H

// Base of the objects that run in a thread of their own (the connection
// thread, the status port).  Create the object with new, call start() and
// let go of it: the new thread calls run(), then deletes the object through
// its virtual destructor.  Threads are detached and never joined; the creator
// learns nothing about the end of the thread.
//
// An Exception* (or std::exception) escaping run() is logged at level 1 and
// deleted, so one failing thread never ends the whole process.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    virtual ~Thread();

    // Starts the detached thread.  On success the object belongs to the new
    // thread and the caller must not touch it any more.  Returns false when
    // the thread could not be created; the object then still belongs to the
    // caller, who deletes it.
    bool start();

    // The work of the thread; empty here.
    virtual void run();

private:
    static void* entry(void* self);
};

#endif
