/*
 * Checks a list of borrowed pointers that also counts live workers, and a string list whose lock
 * its holder may take again. A worker is added and counted, then signs out, which empties its
 * entry and lowers the count; the call that brings the count to zero returns true, so one worker
 * learns that it is the last. The string list is tested with real threads, first for exclusion and
 * then as a shared queue.
 */
#include "engine/safestringlist.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

TEST(SafeList, LiveCountAndPack) {
    TSafeList<int> list;
    EXPECT_EQ(list.LiveCount(), 0);
    // The live count is separate from the entries: it moves here while the list is still empty.
    for (int i = 0; i < 5; ++i)
        list.IncLiveCount();
    for (int i = 0; i < 5; ++i)
        list.DecLiveCount();
    EXPECT_EQ(list.LiveCount(), 0);

    int a = 1, b = 2, c = 3, d = 4;
    for (int* p : {&a, &b, &c, &d})
        list.Add(p);
    // Put leaves a hole and keeps the length. Pack then closes the holes in order, so null, b,
    // null, d becomes b, d.
    list.Put(0, nullptr);
    list.Put(2, nullptr);
    list.Pack();
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0), &b);
    EXPECT_EQ(list.Get(1), &d);
    EXPECT_EQ(*list.Get(1), 4); // destroying or packing the list never touches what it refers to
}

TEST(SafeList, SignOutEmptiesTheEntryAndNamesTheLastWorkerOut) {
    TSafeList<int> list;
    int a = 1, b = 2, stranger = 3;
    for (int* p : {&a, &b}) {
        list.Add(p);
        list.IncLiveCount();
    }
    // The count goes from 2 to 1, so b is not the last. Its entry becomes null but keeps its
    // index.
    EXPECT_FALSE(list.SignOut(&b));
    EXPECT_EQ(list.Get(1), nullptr);
    EXPECT_EQ(list.LiveCount(), 1);
    // A worker of a closed run is in no list: nothing changes.
    EXPECT_FALSE(list.SignOut(&stranger));
    EXPECT_EQ(list.LiveCount(), 1);
    EXPECT_TRUE(list.SignOut(&a));
    EXPECT_EQ(list.LiveCount(), 0);
    // Signing out twice cannot end the run twice.
    EXPECT_FALSE(list.SignOut(&a));
    EXPECT_EQ(list.LiveCount(), 0);
}

namespace {
struct FakeWorker {
    explicit FakeWorker(bool starts) : starts_(starts) {}
    ~FakeWorker() { ++deleted; }
    bool startWorker() { return starts_; }
    bool starts_;
    static inline int deleted = 0;
};
} // namespace

TEST(SafeList, AddAndStartUndoesAWorkerWhoseThreadIsRefused) {
    TSafeList<FakeWorker> list;
    // The counter is static and outlives a single test run, so it starts from zero here.
    FakeWorker::deleted = 0;
    FakeWorker started(true);
    EXPECT_TRUE(list.AddAndStart(&started));
    // The refused worker must come from the heap because AddAndStart deletes it. The started one
    // lives on the stack and must not be deleted by the list.
    EXPECT_FALSE(list.AddAndStart(new FakeWorker(false)));
    // The refused worker's entry is emptied, not removed, so two entries remain with one live
    // worker.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0), &started);
    EXPECT_EQ(list.Get(1), nullptr);
    EXPECT_EQ(list.LiveCount(), 1);
    EXPECT_EQ(FakeWorker::deleted, 1);
    // The started worker is still the last one out.
    EXPECT_TRUE(list.SignOut(&started));
}

TEST(SafeList, LiveCountOverflowIsAnError) {
    TSafeList<int> list;
    for (int i = 0; i < 2; ++i)
        list.DecLiveCount();
    EXPECT_EQ(list.LiveCount(), -2);
    // Reaching the limit by steps would take too long; the checked step itself is what matters.
    EXPECT_THROW(checkedAdd(INT32_MAX, 1), std::overflow_error);
    EXPECT_THROW(checkedSub(INT32_MIN, 1), std::overflow_error);
}

TEST(SafeStringList, ReentrantLockBlocksOtherThreadsUntilFullyReleased) {
    TSafeStringList list;
    list.Lock();
    list.Lock(); // the holder may enter again
    list.Add("w");
    std::atomic<bool> entered{false};
    std::thread other([&] {
        list.Lock();
        entered = true;
        EXPECT_EQ(list.Count(), 1);
        list.Unlock();
    });
    // Gives the other thread time to reach Lock and block there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    // Two locks need two unlocks: this one only lowers the depth from 2 to 1.
    list.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load()); // still held once
    list.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(SafeStringList, ManyThreadsTakeEachEntryOnce) {
    TSafeStringList queue;
    for (int i = 0; i < 20000; ++i)
        queue.Add(QByteArray::number(i));
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (;;) {
                // The lock must span both the count check and the delete. Otherwise two threads
                // could both see one last entry and both try to take it.
                ListLock<TSafeStringList> lock(queue);
                if (queue.Count() == 0)
                    return;
                queue.Delete(0);
                ++taken;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(taken.load(), 20000);
}
