#pragma once

#include "common/checked.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// Lists shared between the windows and their worker threads. They do not lock by themselves: every caller
// brackets each access that can meet another thread with Lock/Unlock (or a ListLock). The lock is
// re-entrant: the holding thread may lock again and must unlock as often.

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

template <class T>
class TSafeList {
public:
    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

    int Count() const { return static_cast<int>(items_.size()); }
    void Add(T* p) { items_.push_back(p); }
    T* Get(int i) const { return items_.at(static_cast<size_t>(i)); }
    void Put(int i, T* p) { items_.at(static_cast<size_t>(i)) = p; }
    void SetCapacity(int n) { items_.reserve(static_cast<size_t>(std::max(n, 0))); }
    void Clear() { items_.clear(); }
    // Removes every empty entry, keeping the order of the rest.
    void Pack() { items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end()); }

    int32_t LiveCount() const { return liveCount_; }
    void IncLiveCount() { liveCount_ = checkedAdd(liveCount_, 1); }
    void DecLiveCount() { liveCount_ = checkedSub(liveCount_, 1); }

    // A worker leaving its run: its entry is emptied and the live count drops by one. Returns true for the
    // last worker out. A worker no longer in the list (its run was closed) changes nothing.
    bool SignOut(const T* worker) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const auto it = std::find(items_.begin(), items_.end(), worker);
        if (it == items_.end())
            return false;
        *it = nullptr;
        DecLiveCount();
        return liveCount_ == 0;
    }

    // Adds a worker, counts it live and starts it; the caller holds the list's lock. When the system refuses
    // the thread, the worker is taken out again, deleted, and false returned.
    bool AddAndStart(T* worker) {
        Add(worker);
        IncLiveCount();
        if (worker->startWorker())
            return true;
        items_.back() = nullptr;
        DecLiveCount();
        delete worker;
        return false;
    }

private:
    std::recursive_mutex lock_;
    std::vector<T*> items_;
    int32_t liveCount_ = 0;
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
