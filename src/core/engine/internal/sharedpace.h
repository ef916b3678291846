#pragma once

#include "core/engine/internal/pacing.h"
#include "core/engine/shard.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

// One server's pace kept where every run on this machine can reach it: a small file in the runtime folder
// (`$XDG_RUNTIME_DIR/taliscope/paces`, or without one a folder of the user's own in the temporary folder),
// one per server, locked around each change. Shards of one search that share this machine's address pace
// each server through it as one client would: the server's budget is spent once, and its limit is learned
// from all their exchanges together (each alone would read the others' excess as their own).
//
// The file also lists the shards that use it. A shard of the search it has never seen asks from the same
// address out of its sight (a pod behind the same NAT address, with a temporary folder of its own), as much
// as one here: the pace then counts each exchange here for the shards elsewhere too (ServerPace::setWeight),
// so that those here take their part of the address's pace and no more. A shard that has ended, or whose
// process is gone, asks no more and leaves its part to the others.
//
// The steady clock is the machine's monotonic clock, the same in every process, so the times in the file
// mean the same to all. A file nobody has changed for ten minutes, or from before the machine started,
// is stale: the first run to open it starts it again from its own pace.
class SharedPaceFile {
public:
    using Clock = ServerPace::Clock;

    // The file of `server` in `folder` (made, private to the user, when missing), used by `shard`; null when
    // it cannot be opened, and the run paces on its own.
    static std::unique_ptr<SharedPaceFile> open(const QString& folder, const QByteArray& server, Shard shard = {});
    ~SharedPaceFile();
    SharedPaceFile(const SharedPaceFile&) = delete;
    SharedPaceFile& operator=(const SharedPaceFile&) = delete;

    // Brings the shared pace into `pace` (unchanged when the file holds none current).
    void read(ServerPace& pace, Clock::time_point now) const;
    // Reads the shared pace into `pace`, lets `change` act on it, and writes it back, all under the lock:
    // a current pace in the file wins over `pace`, else `pace` starts the file.
    template <class Change>
    void update(ServerPace& pace, Clock::time_point now, Change&& change) {
        Locked lock(fd_, true);
        load(pace, now);
        join();
        pace.setWeight(weight());
        change(pace);
        store(pace, now);
    }

    static constexpr std::chrono::minutes StaleAfter{10};

    // The folder runs on this machine share paces in: in the runtime folder, or without one in
    // `taliscope-<uid>` of the temporary folder, which must be the user's own and private (0700, not a link);
    // empty when it is not.
    static QString defaultFolder();

    // A shard using the file: which of which search, and its process.
    struct Member {
        uint32_t count = 0;
        uint32_t index = 0;
        int32_t pid = 0;
        uint32_t state = 0; // 0: a free place, 1: using the file, 2: ended
    };
    static constexpr std::size_t MaxMembers = 64;

private:
    SharedPaceFile(int fd, Shard shard) : fd_(fd), shard_(shard) {}
    struct Locked {
        Locked(int fd, bool exclusive);
        ~Locked();
        int fd;
    };
    bool load(ServerPace& pace, Clock::time_point now) const;
    void store(const ServerPace& pace, Clock::time_point now);
    // This shard in the list of the file's members (loaded); the weight of each exchange here.
    void join();
    double weight() const;
    int fd_;
    Shard shard_;
    mutable std::array<Member, MaxMembers> members_{};
};
