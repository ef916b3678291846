#pragma once

#include "core/engine/internal/pacing.h"

#include <QByteArray>
#include <QString>
#include <memory>

// One server's pace kept where every run on this machine can reach it: a small file in the runtime folder
// (`$XDG_RUNTIME_DIR/taliscope/paces`), one per server, locked around each change. Shards of one search
// that share this machine's address pace each server through it as one client would: the server's budget
// is spent once, and its limit is learned from all their exchanges together (each alone would read the
// others' excess as its own).
//
// The steady clock is the machine's monotonic clock, the same in every process, so the times in the file
// mean the same to all. A file nobody has changed for ten minutes, or from before the machine started,
// is stale: the first run to open it starts it again from its own pace.
class SharedPaceFile {
public:
    using Clock = ServerPace::Clock;

    // The file of `server` in `folder` (made, private to the user, when missing); null when it cannot be
    // opened, and the run paces on its own.
    static std::unique_ptr<SharedPaceFile> open(const QString& folder, const QByteArray& server);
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
        change(pace);
        store(pace, now);
    }

    static constexpr std::chrono::minutes StaleAfter{10};

    // The folder runs on this machine share paces in: empty when there is no runtime folder.
    static QString defaultFolder();

private:
    explicit SharedPaceFile(int fd) : fd_(fd) {}
    struct Locked {
        Locked(int fd, bool exclusive);
        ~Locked();
        int fd;
    };
    bool load(ServerPace& pace, Clock::time_point now) const;
    void store(const ServerPace& pace, Clock::time_point now);
    int fd_;
};
