#ifndef TARVEX_SPOOL_QUEUE_H
#define TARVEX_SPOOL_QUEUE_H

#include <mutex>
#include <vector>

// A first-come, first-served line of integer keys (connection numbers).
// Used for the store's session slots and, through WriterQueues, for the
// drives.  Every operation takes the queue's own mutex; no other lock is
// taken inside.
class Queue {
public:
    explicit Queue(int capacity = 1000);
    virtual ~Queue();
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Appends the key; throws Exception* "too many users at the same time"
    // when the queue holds capacity keys.
    virtual void add(int key);
    // Index of the key (0 = first), or 1000 when it is not in the queue.
    virtual int getRank(int key);
    // Removes the key and closes the gap; nothing if absent.
    virtual void remove(int key);

    int size();

private:
    std::mutex mutex;
    std::vector<int> items;
    int capacity;
};

#endif
