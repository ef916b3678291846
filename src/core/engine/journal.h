#pragma once

#include "engine/outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The journal of a run: every finished outcome, one line each, appended and flushed as it comes, so that a
// run ended by a crash, a kill, a power cut or Stop can be resumed without asking anything twice. Plain
// text for a person to read:
//
//   # Taliscope journal 1
//   # zones: com,net
//   # expiring: 30 2026-12-16          (or "off")
//   # words: /home/me/words.txt
//   word.com<TAB>com<TAB>free<TAB><TAB><TAB><TAB>rdap.example<TAB>2026-12-16T09:00:00.123Z<TAB>
//   ...
//   # finished                        (or "# abandoned": the user chose not to resume it)
//
// Fields of an outcome line, escaped as in tsv (\t \r \n \\): domain, zone, outcome (free, registered,
// expiring, unknown), reason, expiry (yyyy-mm-dd), the expiry as the server wrote it, server, checked_at
// (ISO 8601 UTC with milliseconds), flags ("n": the expiry is not published).

struct JournalHeader {
    QByteArray zones;    // comma-separated, in the run's order
    QByteArray expiring; // "off", or "DAYS yyyy-mm-dd" (the window and its reference date)
    QByteArray words;    // where the words came from, for the reader
};

struct JournalContents {
    JournalHeader header;
    std::vector<Outcome> outcomes; // word, zone, domain, verdict, reason, expiry, server, checked_at
    bool finished = false;
    bool abandoned = false; // the user chose not to resume it
    QStringList notes;      // damaged lines, skipped: "line 12 is damaged and was skipped"
};

// Reads a journal; nothing with `error` set when the file cannot be read or is no journal.
std::optional<JournalContents> readJournal(const QString& path, QString* error = nullptr);

// Whether a journal has ended (finished or abandoned), read from its last 64 KiB when that tells, so that
// looking through many large journals costs little; the whole file otherwise.
bool journalEnded(const QString& path);

// The line of one outcome, with its line end.
QByteArray journalLine(const Outcome& o);

// Appends to a journal. A new (or empty) file gets the header first; a file whose last line was cut off
// by a crash is cut back to its last whole line. Every line is handed to the system at once, and synced
// to the disk at most once a second. Safe to call from several threads.
class JournalWriter {
public:
    // Throws AppError naming the file when it cannot be opened.
    JournalWriter(const QString& path, const JournalHeader& header);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // False when the write failed (the disk is full).
    bool append(const Outcome& o);
    // The run has every outcome: "# finished", synced.
    bool finish();
    // The user will not resume it: "# abandoned".
    bool abandon();
    const QString& path() const { return path_; }

private:
    bool write(const QByteArray& bytes);

    QString path_;
    int fd_ = -1;
    std::mutex lock_;
    int64_t lastSyncMs_ = 0;
};

// A key of a (word, zone) pair, for the set of pairs a journal has already: 64 bits of FNV-1a over the
// word, a NUL and the zone.
uint64_t pairKey(const QByteArray& word, const QByteArray& zone);
