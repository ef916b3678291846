/*
 * Checks the list's lock from several threads: first that it nests and excludes others, then that
 * it makes a check and a removal one step.
 */
#include "core/common/safestringlist.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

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
    // Gives the other thread time to reach Lock(); a lock that failed to exclude it would show as
    // entered.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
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
                // Held from the count to the deletion, so no other thread can take the last entry
                // in between; the early return releases it too.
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
