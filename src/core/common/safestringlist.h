#pragma once

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// A list of texts shared between a window and worker threads (the suggestion tool's seed queue and result
// list). It does not lock by itself: every caller brackets each access that can meet another thread with
// Lock/Unlock (or a ListLock). The lock is re-entrant: the holding thread may lock again and must unlock as
// often.

class TSafeStringList {
public:
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    // The base list. Texts are held by value; taking entry 0 is cheap (the word queues are taken from the
    // front a million times in a large run).
    int Count() const { return static_cast<int>(items_.size()); }
    void Add(QByteArray text) { items_.push_back(std::move(text)); }
    const QByteArray& Get(int i) const { return items_.at(static_cast<size_t>(i)); }
    void Delete(int i) { items_.erase(items_.begin() + i); }
    void Clear() { items_.clear(); }
    std::deque<QByteArray>& items() { return items_; }

    // Takes entry 0 under the lock into `out`; false when the list is empty. How workers take words.
    bool TakeFirst(QByteArray& out) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (items_.empty())
            return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }

private:
    std::recursive_mutex lock_;
    std::deque<QByteArray> items_;
};

// Holds a list's lock for a scope.
template <class L>
class ListLock {
public:
    explicit ListLock(L& list) : list_(list) { list_.Lock(); }
    ~ListLock() { list_.Unlock(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    L& list_;
};
