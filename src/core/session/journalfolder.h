#pragma once

#include "core/session/journal.h"

#include <QString>
#include <optional>
#include <vector>

// A search the window can take up again: its journal, what the journal says of it, and its words.
struct ResumableSearch {
    QString journal;
    JournalHeader header;
    std::vector<QByteArray> words; // as they were asked
    int64_t pairs = 0;             // words times zones
    int64_t judged = 0;            // pairs the journal has an outcome of
    JournalContents contents;      // the journal as read, for the session that takes it up
};

// The window's journals: one per search in a folder of the user's data, each with its words in a file
// beside it ("search-<time>.journal" and "search-<time>.words").
class JournalFolder {
public:
    // Ended journals kept; an unfinished one is never removed.
    static constexpr int Kept = 20;

    explicit JournalFolder(QString dir) : dir_(std::move(dir)) {}
    const QString& dir() const { return dir_; }

    // The journal of a new search (not yet made), after the oldest ended journals beyond Kept are removed.
    // Throws AppError when the folder cannot be made.
    QString newJournalPath() const;
    static QString wordsFileOf(const QString& journal);

    // The journals that have not ended and no run holds now, newest first.
    std::vector<QString> unfinished() const;
    // Nothing when the journal cannot be read, has ended, or its words are gone.
    static std::optional<ResumableSearch> readResumable(const QString& journal);
    // The user will not take it up: it is marked so and never offered again.
    static void abandon(const QString& journal);

private:
    void prune() const;

    QString dir_;
};
