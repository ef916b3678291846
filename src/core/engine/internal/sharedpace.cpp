#include "core/engine/internal/sharedpace.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

static_assert(std::is_trivially_copyable_v<ServerPace>, "a pace is shared as its bytes");

namespace {

constexpr char Magic[8] = {'T', 'L', 'S', 'P', 'A', 'C', 'E', '1'};

struct Header {
    char magic[8];
    uint32_t size; // of the pace that follows: a build whose pace differs shares nothing with this one
    uint32_t reserved;
    int64_t changed; // the steady clock's count when the pace was last written
};

} // namespace

QString SharedPaceFile::defaultFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !runtime.startsWith('/'))
        return {};
    return QString::fromLocal8Bit(runtime) + QLatin1String("/taliscope/paces");
}

std::unique_ptr<SharedPaceFile> SharedPaceFile::open(const QString& folder, const QByteArray& server) {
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
    return std::unique_ptr<SharedPaceFile>(new SharedPaceFile(fd));
}

SharedPaceFile::~SharedPaceFile() { ::close(fd_); }

SharedPaceFile::Locked::Locked(int f, bool exclusive) : fd(f) {
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
}

SharedPaceFile::Locked::~Locked() { ::flock(fd, LOCK_UN); }

bool SharedPaceFile::load(ServerPace& pace, Clock::time_point now) const {
    unsigned char bytes[sizeof(Header) + sizeof(ServerPace)];
    if (::pread(fd_, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return false;
    Header header;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.magic, Magic, sizeof Magic) != 0 || header.size != sizeof(ServerPace))
        return false;
    const Clock::time_point changed{Clock::duration(header.changed)};
    // Another run may have written it a moment after this one read the clock; a time well ahead of this
    // one's is from before the machine started.
    if (changed - now > std::chrono::minutes(1) || now - changed > StaleAfter)
        return false;
    std::memcpy(static_cast<void*>(&pace), bytes + sizeof header, sizeof(ServerPace));
    return true;
}

void SharedPaceFile::store(const ServerPace& pace, Clock::time_point now) {
    unsigned char bytes[sizeof(Header) + sizeof(ServerPace)];
    Header header{};
    std::memcpy(header.magic, Magic, sizeof Magic);
    header.size = sizeof(ServerPace);
    header.changed = now.time_since_epoch().count();
    std::memcpy(bytes, &header, sizeof header);
    std::memcpy(bytes + sizeof header, static_cast<const void*>(&pace), sizeof(ServerPace));
    // A pace that cannot be written leaves the others pacing on the last one that was.
    (void)::pwrite(fd_, bytes, sizeof bytes, 0);
}

void SharedPaceFile::read(ServerPace& pace, Clock::time_point now) const {
    Locked lock(fd_, false);
    load(pace, now);
}
