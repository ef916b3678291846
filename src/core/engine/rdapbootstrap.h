#pragma once

#include "core/common/httpsclient.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class TlsContext;

// The IANA RDAP bootstrap file for domain names (RFC 7484): which RDAP base URLs serve which top-level
// zones, with the registries missing from it added from an overrides table.
class RdapBootstrap {
public:
    // Reads a bootstrap file. Nothing, with `error` set, when the text is not one: not a JSON object, no
    // services, a service that is not two lists of texts, a base that is not an http(s) URL, no valid
    // publication date.
    static std::optional<RdapBootstrap> parse(const QByteArray& json, QString* error = nullptr);

    // Adds the lines of an overrides table ("zone<TAB>base URL<TAB>note", '#' comments) for the zones the
    // file does not serve.
    void addOverrides(const QByteArray& tsv);

    // The https base URLs of the zone itself. A zone under another ("br.com", "co.uk") gets none, even when
    // its parent has some: many are run by other registries (br.com is CentralNic's, not Verisign's), and a
    // registry answers 404 for a name outside its zones, which would read as "free". A base that is plain
    // http is never given: its answers could be altered on the way.
    std::vector<QByteArray> basesFor(const QByteArray& zone) const;

    QDateTime publication() const { return publication_; }
    std::size_t zoneCount() const { return bases_.size(); }

private:
    std::map<QByteArray, std::vector<QByteArray>> bases_; // lower-case zone -> bases, in the file's order
    QDateTime publication_;
};

// The bootstrap the program uses: the cached download when it is valid and no older than the shipped file,
// the shipped file otherwise; with the shipped overrides. Nothing when neither file can be read.
std::optional<RdapBootstrap> loadRdapBootstrap(const QString& shippedDir, const QString& cacheDir);

// What a refresh did.
enum class BootstrapRefresh {
    Fresh,       // the last attempt was less than a day ago: nothing asked
    Updated,     // a valid, newer file was downloaded and written into the cache
    Unchanged,   // the download is valid but no newer than what the program has
    Unreachable, // the download failed; what the program has stays
    Invalid,     // the download is not a bootstrap file; what the program has stays
};

// Downloads the bootstrap file from `url` into `cacheDir`/dns.json at most once a day (the time of the
// last attempt is kept beside it), never replacing a good file with a bad or older one: the download is
// validated, then written to a temporary file and renamed over the old one. `now` is the time to judge
// "once a day" by.
BootstrapRefresh refreshRdapBootstrap(const QByteArray& url, const QString& shippedDir, const QString& cacheDir,
                                      std::shared_ptr<TlsContext> tls, const QDateTime& now, HttpBounds bounds = {},
                                      std::stop_token stop = {});
