/*
 * Keeps keys in arrival order, front first, with one mutex around each operation.
 */
#include "spool/Queue.h"

#include <algorithm>

#include "core/Exception.h"

Queue::Queue(int capacity) : capacity(capacity) {}

Queue::~Queue() = default;

void Queue::add(int key) {
    std::lock_guard<std::mutex> lock(mutex);
    if (static_cast<int>(items.size()) >= capacity)
        throw new Exception("too many users at the same time");
    items.push_back(key);
}

int Queue::getRank(int key) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find(items.begin(), items.end(), key);
    // With the default capacity real ranks end at 999, so 1000 cannot be one.
    if (it == items.end()) return 1000;
    return static_cast<int>(it - items.begin());
}

// Takes out the first match only, as add accepts duplicates; later keys move up one rank.
void Queue::remove(int key) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find(items.begin(), items.end(), key);
    if (it != items.end()) items.erase(it);
}

int Queue::size() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(items.size());
}
