#pragma once

#include "core/engine/bounds.h"
#include "core/engine/lookuprun.h"
#include "core/engine/outcome.h"
#include "core/engine/shard.h"
#include "core/engine/wordlist.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class JournalWriter;
struct JournalContents;
class SearchServices;
class SearchSession;

// Everything one search is, as a plain value: what each front end fills from its controls, options or list,
// and hands to openSearch(), which builds the rest (zone plans, server profiles, caches, the DNS step, the
// journal and the store).
struct SearchDescription {
    // The words, one of: a words file ("-": standard input), the words as given (the window's checked words),
    // the words a journal kept (asked as they are), or only some (word, zone) pairs (a retry, a watch check),
    // which also give the zones.
    QString wordsFile;
    std::optional<QByteArray> wordsText; // the words file as the front end read it (standard input, say)
    std::vector<QByteArray> words;
    std::optional<WordList> keptWords;
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    // How the journal and the store name the words: the file, "N words", "watch list". Empty: the words
    // file, or else the number of words.
    QString wordsSource;

    // The zones, of the zone files in `zonesDir`; with `allZones` every zone there. A zone without a file is
    // refused (unless the words are pairs, whose zones are taken as they are).
    std::vector<QByteArray> zones;
    bool allZones = false;
    QString zonesDir;
    bool checkZones = true; // false: zones without a file are asked all the same (each name unknown)
    // The server profiles; a missing file means the generic rules alone. With `profilesRequired` a file that
    // cannot be read is refused; without, its problem is noted and the generic rules are used.
    QString serversFile;
    bool profilesRequired = true;

    // Free names only, or also names expiring inside the window.
    ExpiryWindow window;
    // The part of the pairs this search asks, and whether the other shards share this machine's address (and
    // so each server's pace, through the shared pace files).
    Shard shard;
    bool shareAddress = false;

    int threads = 100;
    bool pacing = true;
    std::optional<WhoisBounds> bounds; // of the WHOIS exchanges; the lookup default when absent
    bool selfTests = true;
    bool dnsCheck = true;
    QByteArray dnsServers; // asked about every zone instead of each zone's own; empty: the zone's own
    // Zone data (imported zone files): where its indexes are (empty: none) and how old one may be, in days, to
    // be used. A name an index lists is registered without asking; the rest go to their registry as before.
    // Not used for the verdicts of a search that lists expiring names (a zone file has no dates).
    struct ZoneData {
        QString dir;
        int maxAgeDays = 2;
    } zoneData;

    // The journal, if any: a new one or one to resume at `path`; a fresh one in `folder` (with the words written
    // beside it); or the journal of an earlier session to go on in (a retry).
    struct Journal {
        QString path;
        QString folder;
        std::shared_ptr<JournalWriter> continued;
        QString wordsFile;                     // the words beside the journal (for the header); else wordsSource
        bool recordDigest = true;              // the header keeps a digest of the words, a resume must match
        const JournalContents* read = nullptr; // `path` as the caller has just read it
        // A journal that cannot be kept leaves the search without one (said in OpenedSearch::problems)
        // instead of refusing it.
        bool optional = false;
    } journal;

    // The store: every outcome kept, and fresh registered verdicts taken up instead of asking (`maxAgeDays`
    // old at most; 0 asks everything). `frontEnd` and `mode` name the search in the store ("batch", "window",
    // "watch"; the mode is the window's, "free" or "expiring N", unless given).
    struct Store {
        bool use = false;
        QByteArray frontEnd;
        QByteArray mode;
        int maxAgeDays = 30;
    } store;

    // Last changes to the engine's request before the search is made, for what no front end chooses: a test's
    // certificates and retries, say.
    std::function<void(LookupRequest&)> adjust;
};

// A search openSearch() made, and what it noticed on the way that does not stop it.
struct OpenedSearch {
    std::unique_ptr<SearchSession> session;
    QStringList journalNotes;  // reading the journal (damaged lines skipped)
    QString journalProblem;    // an optional journal that could not be kept
    QString storeProblem;      // a store that could not be opened: the search goes on without storing
    QString profilesProblem;   // profiles that could not be read when they were not required
    QStringList zoneDataNotes; // zone data of the search's zones not used (too old, damaged), a line each
};

// Builds the search a description asks for, with the program's shared services. Throws AppError naming what
// is wrong (a words file that cannot be read, an unknown zone, server profiles that cannot be read, a journal
// of another search); nothing is written then. std::length_error: more words than a search can hold.
OpenedSearch openSearch(SearchDescription description, SearchServices& services);

// The words of a words file ("-": standard input), at most WordList::MaxBytes. Throws AppError naming the file
// when it cannot be read or is larger.
QByteArray readWordsFile(const QString& file);

// "free" or "expiring N": a search's mode as the store names it.
QByteArray storedMode(const ExpiryWindow& window);
