#include "core/engine/internal/sharedpace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

static_assert(std::is_trivially_copyable_v<ServerPace>, "a pace is shared as its bytes");

namespace {

constexpr char Magic[8] = {'T', 'L', 'S', 'P', 'A', 'C', 'E', '2'};

struct Header {
    char magic[8];
    uint32_t size; // of the pace that follows: a build whose pace differs shares nothing with this one
    uint32_t reserved;
    int64_t changed; // the steady clock's count when the pace was last written
};

using Members = std::array<SharedPaceFile::Member, SharedPaceFile::MaxMembers>;
constexpr std::size_t MembersAt = sizeof(Header);
constexpr std::size_t PaceAt = MembersAt + sizeof(Members);
constexpr std::size_t FileSize = PaceAt + sizeof(ServerPace);

bool validHeader(const Header& header) {
    return std::memcmp(header.magic, Magic, sizeof Magic) == 0 && header.size == sizeof(ServerPace);
}

// A member whose process is gone (killed, crashed) asks no more. A process in another pid namespace may not
// be seen: it counts as alive.
bool alive(const SharedPaceFile::Member& m) {
    if (m.state != 1)
        return false;
    if (m.pid == ::getpid())
        return true;
    return ::kill(m.pid, 0) == 0 || errno != ESRCH;
}

} // namespace

QString SharedPaceFile::defaultFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        return QString::fromLocal8Bit(runtime) + QLatin1String("/taliscope/paces");
    // No runtime folder (cron, containers, ssh host cmd): a folder of the user's own in the temporary
    // folder, where anyone may have made one first. It is used only when it is a folder (not a link), the
    // user's, and private.
    const QByteArray base = QFile::encodeName(QDir::tempPath()) + "/taliscope-" + QByteArray::number(::geteuid());
    if (::mkdir(base.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(base.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700)
        return {};
    return QFile::decodeName(base) + QLatin1String("/paces");
}

std::unique_ptr<SharedPaceFile> SharedPaceFile::open(const QString& folder, const QByteArray& server, Shard shard) {
    if (folder.isEmpty())
        return nullptr;
    // The folder is the user's own: made private, and not followed where it is someone else's.
    if (!QDir().mkpath(folder))
        return nullptr;
    const QByteArray dir = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return nullptr;
    ::chmod(dir.constData(), 0700);
    // Named by a digest of the server's text: a host text may hold any character.
    const QByteArray name = QCryptographicHash::hash(server, QCryptographicHash::Sha256).toHex().left(32);
    const QByteArray path = dir + '/' + name + ".pace";
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<SharedPaceFile>(new SharedPaceFile(fd, shard));
}

// An ended shard leaves its part of the pace to the others.
SharedPaceFile::~SharedPaceFile() {
    {
        Locked lock(fd_, true);
        Header header{};
        Members members{};
        if (::pread(fd_, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && validHeader(header) &&
            ::pread(fd_, &members, sizeof members, MembersAt) == static_cast<ssize_t>(sizeof members)) {
            for (Member& m : members)
                if (m.state == 1 && m.count == shard_.count && m.index == shard_.index && m.pid == ::getpid())
                    m.state = 2;
            (void)::pwrite(fd_, &members, sizeof members, MembersAt);
        }
    }
    ::close(fd_);
}

SharedPaceFile::Locked::Locked(int f, bool exclusive) : fd(f) {
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
}

SharedPaceFile::Locked::~Locked() { ::flock(fd, LOCK_UN); }

bool SharedPaceFile::load(ServerPace& pace, Clock::time_point now) const {
    unsigned char bytes[FileSize];
    members_ = {};
    if (::pread(fd_, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return false;
    Header header;
    std::memcpy(&header, bytes, sizeof header);
    if (!validHeader(header))
        return false;
    const Clock::time_point changed{Clock::duration(header.changed)};
    // Another run may have written it a moment after this one read the clock; a time well ahead of this
    // one's is from before the machine started.
    if (changed - now > std::chrono::minutes(1) || now - changed > StaleAfter)
        return false;
    std::memcpy(static_cast<void*>(members_.data()), bytes + MembersAt, sizeof(Members));
    std::memcpy(static_cast<void*>(&pace), bytes + PaceAt, sizeof(ServerPace));
    return true;
}

void SharedPaceFile::store(const ServerPace& pace, Clock::time_point now) {
    unsigned char bytes[FileSize];
    Header header{};
    std::memcpy(header.magic, Magic, sizeof Magic);
    header.size = sizeof(ServerPace);
    header.changed = now.time_since_epoch().count();
    std::memcpy(bytes, &header, sizeof header);
    std::memcpy(bytes + MembersAt, static_cast<const void*>(members_.data()), sizeof(Members));
    std::memcpy(bytes + PaceAt, static_cast<const void*>(&pace), sizeof(ServerPace));
    // A pace that cannot be written leaves the others pacing on the last one that was.
    (void)::pwrite(fd_, bytes, sizeof bytes, 0);
}

void SharedPaceFile::join() {
    Member* place = nullptr;
    for (Member& m : members_) {
        if (m.state != 0 && m.count == shard_.count && m.index == shard_.index) {
            m.pid = ::getpid();
            m.state = 1;
            return;
        }
        // A place of a member of another search that asks no more may be taken; one of this search stays,
        // as the shard it names is not elsewhere.
        if (!place && (m.state == 0 || (m.count != shard_.count && !alive(m))))
            place = &m;
    }
    if (place)
        *place = Member{shard_.count, shard_.index, ::getpid(), 1};
}

double SharedPaceFile::weight() const {
    std::size_t live = 0, seen = 0;
    for (const Member& m : members_) {
        live += alive(m);
        seen += m.state != 0 && m.count == shard_.count;
    }
    // Each shard of the search never seen here asks from elsewhere as much as one here.
    const double elsewhere = seen < shard_.count ? double(shard_.count - seen) : 0;
    const double here = double(std::max<std::size_t>(live, 1));
    return (here + elsewhere) / here;
}

void SharedPaceFile::read(ServerPace& pace, Clock::time_point now) const {
    Locked lock(fd_, false);
    if (load(pace, now))
        pace.setWeight(weight());
}
