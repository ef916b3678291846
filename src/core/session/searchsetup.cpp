/*
 * Turns a SearchDescription into a SearchSession that is ready to run. openSearch builds the
 * LookupRequest from the words and zones, applies the run's choices to it, lets the caller adjust
 * it and only then moves it into the session. The journal, the zone data and the verdict store are
 * attached to the finished session, in that order, and settleFromZoneData comes last. Bad words
 * files, unknown zones and unusable required profiles throw, while trouble with an optional
 * journal or with the store is noted as text in OpenedSearch and the search goes on.
 */
#include "core/common/apperror.h"
#include "core/engine/internal/pacecache.h"
#include "core/engine/internal/serverprofile.h"
#include "core/engine/internal/sharedpace.h"
#include "core/session/journalfolder.h"
#include "core/session/searchdescription.h"
#include "core/session/searchservices.h"
#include "core/session/searchsession.h"
#include "core/session/searchwords.h"
#include "core/store/verdictstore.h"
#include "core/zones/zonefiles.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {} // namespace

// A file named "-" means standard input. Both sources end in the same size check and in
// checkWordsText, so what is returned fits a WordList, holds no NUL byte and has lost a leading
// byte-order mark.
QByteArray readWordsFile(const QString& file) {
    QByteArray data;
    if (file == QStringLiteral("-")) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot read the words from standard input"));
        data = in.readAll();
    } else {
        QFile in(file);
        if (!QFileInfo::exists(file))
            throw AppError(QStringLiteral("words file '%1' does not exist").arg(file));
        if (QFileInfo(file).isDir() || !in.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot read words file '%1'").arg(file));
        // Refuses an oversized file before its bytes are taken into memory. The later check on
        // data.size() is still needed, because standard input has no check of its own and a pipe
        // can report size 0 and then deliver far more. The shift by 20 turns bytes into MiB for
        // the message.
        if (in.size() > WordList::MaxBytes)
            throw AppError(QStringLiteral("words file '%1' is larger than the %2 MiB a word list can hold")
                               .arg(file)
                               .arg(WordList::MaxBytes >> 20));
        data = in.readAll();
        if (in.error() != QFileDevice::NoError)
            throw AppError(QStringLiteral("cannot read words file '%1'").arg(file));
    }
    if (data.size() > WordList::MaxBytes)
        throw AppError(
            QStringLiteral("the words are more than the %1 MiB a word list can hold").arg(WordList::MaxBytes >> 20));
    checkWordsText(data, file == QStringLiteral("-") ? QStringLiteral("standard input")
                                                     : QStringLiteral("words file '%1'").arg(file));
    return data;
}

namespace {

// The zones the description names, each with a file in the zones folder.
std::vector<QByteArray> chooseZones(const SearchDescription& d) {
    const QFileInfo dir(d.zonesDir);
    if (!dir.exists())
        throw AppError(QStringLiteral("zones folder '%1' does not exist").arg(d.zonesDir));
    if (!dir.isDir())
        throw AppError(QStringLiteral("zones folder '%1' is not a folder").arg(d.zonesDir));
    std::vector<QByteArray> present;
    // Keeps the first entry of each zone and drops repeats, so that allZones asks no zone twice.
    for (const ZoneFileEntry& z : ListZones(d.zonesDir))
        if (std::find(present.begin(), present.end(), z.zone) == present.end())
            present.push_back(z.zone);
    if (d.allZones)
        return present;
    // A given list is only checked, then returned in its own order. One zone without a file
    // refuses the whole search.
    for (const QByteArray& z : d.zones)
        if (std::find(present.begin(), present.end(), z) == present.end())
            throw AppError(
                QStringLiteral("unknown zone '%1': no file %1.ini in '%2'").arg(QString::fromUtf8(z), d.zonesDir));
    return d.zones;
}

// The words and zones asked, and the words refused.
LookupRequest requestOfWords(SearchDescription& d, std::vector<RefusedWord>& refused) {
    // Pairs win over the other sources of words. Nothing below runs for them, so `refused` stays
    // empty.
    if (!d.pairs.empty())
        return requestForPairs(d.pairs, d.zonesDir);
    LookupRequest request;
    request.zones = readZonePlans(d.zonesDir, d.checkZones ? chooseZones(d) : d.zones);
    // Kept words are a finished WordList, so they are moved in without being prepared again, and
    // nothing is added to `refused`.
    if (d.keptWords) {
        request.words = std::move(*d.keptWords);
        return request;
    }
    // A text in memory comes before a words file, and a words file before the plain list.
    SearchWords words = d.wordsText             ? prepareWordsFromText(std::move(*d.wordsText))
                        : d.wordsFile.isEmpty() ? prepareWords(d.words)
                                                : prepareWordsFromText(readWordsFile(d.wordsFile));
    // The sources are let go here because `d` lives on until openSearch returns, and a large list
    // would otherwise stay in memory beside the prepared words.
    d.wordsText.reset();
    d.words = {};
    request.words = std::move(words.asked);
    refused = std::move(words.refused);
    return request;
}

// Workers, pacing, bounds, self-tests, the DNS step, the caches and the server profiles.
void applyRunChoices(const SearchDescription& d, SearchServices& services, LookupRequest& request,
                     OpenedSearch& opened) {
    request.window = d.window;
    request.workers = d.threads;
    request.pacing = d.pacing;
    // Without bounds in the description, the request keeps the ones it was built with.
    if (d.bounds)
        request.bounds = *d.bounds;
    request.selfTests = d.selfTests;
    request.selfTestCache = services.files().selfTestCache;
    request.paceCache = services.paces();
    request.shard = d.shard;
    // With shareAddress set and a shard count of 4, addressShares is 4 and the shared pace folder
    // is used. Without shareAddress it is 1, whatever the shard count, and sharedPaces is left
    // alone.
    request.addressShares = d.shareAddress ? static_cast<int>(d.shard.count) : 1;
    if (request.addressShares > 1)
        request.sharedPaces = SharedPaceFile::defaultFolder();
    request.dnsCheck.on = d.dnsCheck;
    request.dnsCheck.servers = d.dnsServers;
    // A path that does not exist passes this test and goes on to load. Only something that exists
    // and is no file, such as a folder, is refused here.
    if (!d.serversFile.isEmpty() && QFileInfo::exists(d.serversFile) && !QFileInfo(d.serversFile).isFile())
        throw AppError(QStringLiteral("server profiles '%1' is not a file").arg(d.serversFile));
    QString problem;
    request.profiles = std::make_shared<const ServerProfiles>(ServerProfiles::load(d.serversFile, &problem));
    // A problem ends the search only when the profiles are required. Otherwise the search runs
    // with what load returned, and the caller gets the text in profilesProblem.
    if (!problem.isEmpty() && d.profilesRequired)
        throw AppError(problem);
    opened.profilesProblem = problem;
}

// Continues a journal, starts one in a folder or opens one at a path, tried in that order; with
// none of them given the session has no journal. Continuing stands outside the try block, so its
// errors reach the caller even when the journal is optional.
void openJournal(const SearchDescription& d, SearchSession& session, OpenedSearch& opened) {
    const SearchDescription::Journal& j = d.journal;
    if (j.continued) {
        session.continueJournal(j.continued);
        return;
    }
    if (j.path.isEmpty() && j.folder.isEmpty())
        return;
    try {
        if (!j.folder.isEmpty()) {
            // The words file's name is derived from the new journal's path, so the two belong
            // together, and the same name goes to both openJournal and keepWordsAt.
            const QString path = JournalFolder(j.folder).newJournalPath();
            const QString words = JournalFolder::wordsFileOf(path);
            session.openJournal(path, words, j.recordDigest);
            session.keepWordsAt(words);
        } else {
            session.openJournal(j.path, j.wordsFile.isEmpty() ? d.wordsSource : j.wordsFile, j.recordDigest, j.read);
        }
    } catch (const AppError& e) {
        if (!j.optional)
            throw;
        opened.journalProblem = e.text();
    }
    opened.journalNotes = session.journalNotes();
}

// Only a StoreError becomes a note in storeProblem; it leaves `store` null, and the search then
// runs without one.
void useStore(const SearchDescription& d, SearchServices& services, SearchSession& session, OpenedSearch& opened) {
    if (!d.store.use)
        return;
    std::shared_ptr<VerdictStore> store;
    try {
        store = services.store();
    } catch (const StoreError& e) {
        opened.storeProblem = e.text();
    }
    if (!store)
        return;
    // The request was moved into the session, so its zones and window are read back from there.
    // Zones com and net are joined as "com,net".
    const LookupRequest& r = session.request();
    QByteArray zones;
    for (const ZonePlan& z : r.zones)
        zones += (zones.isEmpty() ? "" : ",") + z.zone;
    session.useStore(
        std::move(store), d.store.maxAgeDays,
        {d.store.frontEnd, d.store.mode.isEmpty() ? storedMode(r.window) : d.store.mode, zones, d.wordsSource});
}

} // namespace

// The mode as text: a window that lists expiring names with 30 days gives "expiring 30", any other
// window gives "free". useStore falls back on it when the description names no mode.
QByteArray storedMode(const ExpiryWindow& window) {
    return window.listExpiring ? "expiring " + QByteArray::number(window.days) : QByteArray("free");
}

// The description is taken by value because requestOfWords moves the words out of it.
OpenedSearch openSearch(SearchDescription d, SearchServices& services) {
    OpenedSearch opened;
    std::vector<RefusedWord> refused;
    LookupRequest request = requestOfWords(d, refused);
    // Must follow requestOfWords, since the count is that of the prepared words: alpha, Alpha and
    // beta given as a list are labelled "2 words".
    if (d.wordsSource.isEmpty())
        d.wordsSource = !d.wordsFile.isEmpty() ? d.wordsFile : QStringLiteral("%1 words").arg(request.words.size());
    applyRunChoices(d, services, request, opened);
    // Runs after all the choices, so it can override them, and before the DNS test below, so
    // resolvers, time-outs or tries it changes are taken into account.
    if (d.adjust)
        d.adjust(request);
    // The program's DNS service asks as every search does; a search told to ask otherwise (other resolvers,
    // time-outs or tries) starts its own.
    const DnsCheck usual;
    if (request.dnsCheck.on && request.dnsCheck.resolvers.isEmpty() && request.dnsCheck.timeout == usual.timeout &&
        request.dnsCheck.tries == usual.tries)
        request.dnsCheck.service = services.dns();
    opened.session = std::make_unique<SearchSession>(std::move(request), std::move(refused));
    openJournal(d, *opened.session, opened);
    if (!d.zoneData.dir.isEmpty()) {
        opened.session->useZoneData(services.zoneData(d.zoneData.dir, d.zoneData.maxAgeDays));
        opened.zoneDataNotes = opened.session->zoneDataNotes();
    }
    useStore(d, services, *opened.session, opened);
    opened.session->settleFromZoneData();
    return opened;
}
