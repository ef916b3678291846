#pragma once

#include "core/engine/outcome.h"
#include "core/engine/shard.h"
#include "core/engine/wordlist.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

// The journal of a run: every finished outcome, one line each, appended and flushed as it comes, so that a
// run ended by a crash, a kill, a power cut or Stop can be resumed without asking anything twice. Plain
// text for a person to read:
//
//   # Taliscope journal 1
//   # zones: com,net
//   # expiring: 30 2026-12-16          (or "off")
//   # words: /home/me/words.txt
//   # shard: 0/2                       (the part of the pairs the run asks; "0/1" for all)
//   # words digest: 3f0c...            (SHA-256 of the asked words, each followed by a line feed)
//   # store search: 17 /home/me/.local/share/taliscope/verdicts.sqlite   (each run that kept a store)
//   word.com<TAB>com<TAB>free<TAB><TAB><TAB><TAB>rdap.example<TAB>2026-12-16T09:00:00.123Z<TAB>
//   ...
//   # finished                        (or "# abandoned": the user chose not to resume it)
//
// Fields of an outcome line, escaped as in tsv (\t \r \n \\): domain, zone, outcome (free, registered,
// expiring, dropping, unknown), reason, expiry (yyyy-mm-dd), the expiry as the server wrote it, server, checked_at
// (ISO 8601 UTC with milliseconds), flags ("n": the expiry is not published), evidence (what decided the
// verdict), previous (the store's verdict of the name before the run: what a resumed run's records carry, since
// the store then holds the verdict itself; empty without a store). Journals of earlier versions end before
// evidence or before previous. A dropping name's reason field holds its stage.

// What a journal says of its search. Journals of earlier versions say nothing of the shard and the words'
// digest: those are taken as they are.
struct JournalHeader {
    std::vector<QByteArray> zones; // in the run's order
    ExpiryWindow window;           // the mode, and for expiring names the window and its reference date
    QString words;                 // where the words came from, for the reader
    std::optional<Shard> shard;
    QByteArray wordsDigest; // hex, see wordsDigest(); empty: not recorded
};

// The digest a journal keeps of the words a run asks, in their order.
QByteArray wordsDigest(const WordList& askedWords);

struct JournalContents {
    JournalHeader header;
    std::vector<Outcome> outcomes; // word, zone, domain, verdict, reason, expiry, server, checked_at, previous
    bool finished = false;
    bool abandoned = false; // the user chose not to resume it
    QStringList notes;      // damaged lines, skipped: "line 12 is damaged and was skipped"
    // The store searches its runs kept their verdicts in ("# store search: 17 /path/verdicts.sqlite"), so that
    // a resumed run can bring the store what a crash kept from it and end those searches.
    std::vector<std::pair<QString, int64_t>> storeSearches;
};

// Reads a journal; nothing with `error` set when the file cannot be read or is no journal.
std::optional<JournalContents> readJournal(const QString& path, QString* error = nullptr);

// Whether a journal has ended (finished or abandoned), read from its last 64 KiB when that tells, so that
// looking through many large journals costs little; the whole file otherwise.
bool journalEnded(const QString& path);

// Whether a writer (of this process or another) holds the journal now.
bool journalInUse(const QString& path);

// The line of one outcome, with its line end.
QByteArray journalLine(const Outcome& o);

// Appends to a journal. A new (or empty) file gets the header first; a file whose last line was cut off
// by a crash is cut back to its last whole line. Every line is handed to the system at once, and synced
// to the disk at most once a second. Safe to call from several threads. The writer holds an exclusive lock
// on the file while it lives: a second run on the same journal, in this process or another, is refused.
class JournalWriter {
public:
    // Throws AppError naming the file when it cannot be opened, or "journal in use by another run" when
    // another writer holds it. The header is written only into a new (or empty) file.
    JournalWriter(const QString& path, const JournalHeader& header = {});
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // False when the write failed (the disk is full).
    bool append(const Outcome& o);
    // The run has every outcome: "# finished", synced.
    bool finish();
    // The user will not resume it: "# abandoned".
    bool abandon();
    // The run keeps its verdicts in search `id` of the store at `store`.
    bool noteStoreSearch(const QString& store, int64_t id);
    const QString& path() const { return path_; }

private:
    bool write(const QByteArray& bytes);

    QString path_;
    int fd_ = -1;
    std::mutex lock_;
    int64_t lastSyncMs_ = 0;
};

// The (word, zone) pairs a journal has already, compared as they are (no hash that two pairs could share).
class DonePairs {
public:
    DonePairs() = default;
    explicit DonePairs(std::span<const Outcome> outcomes);
    bool contains(const QByteArray& word, const QByteArray& zone) const;
    bool empty() const { return pairs_.empty(); }
    size_t size() const { return pairs_.size(); }

private:
    std::vector<std::pair<QByteArray, QByteArray>> pairs_; // sorted
};
