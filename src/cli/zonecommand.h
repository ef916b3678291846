#pragma once

#include "cli/command.h"
#include "core/batch/outcomewriter.h"
#include "core/zonedata/axfr.h"

#include <QByteArray>
#include <vector>

struct ZoneChanges;

// taliscope-batch zone import|fetch|diff|list: the zone data (imported zone files) searches take their
// registered names from. Exit status: 0, 1 bad usage or input (nothing changed), 2 when some zones of a fetch
// could not be fetched, 130 or 143 after SIGINT or SIGTERM (nothing half done is kept).
class ZoneCommand : public BatchCommand {
public:
    static CommandLine parse(const QStringList& arguments, const CommandFiles& files);
    int run(FILE* err) override;

private:
    enum class Verb { Import, Fetch, Diff, List };

    static std::optional<QString> readVerbOptions(const QCommandLineParser& parser, ZoneCommand& c);
    static std::optional<QString> readTransferOptions(const QCommandLineParser& parser, ZoneCommand& c);
    int import(FILE* err);
    int fetch(FILE* err);
    int fetchCzds(FILE* err);
    int fetchAxfr(FILE* err);
    int diff(FILE* err);
    int list(FILE* err);
    int watchLeft(const ZoneChanges& changes, FILE* err);

    Verb verb_ = Verb::List;
    CommandFiles files_;
    QString zoneData_;
    std::vector<QString> paths_;    // import: the files
    std::vector<QByteArray> zones_; // fetch --czds: the zones (none: every approved one); diff: the one zone
    QByteArray zone_;               // import --zone, fetch --axfr ZONE
    bool czds_ = false;
    QByteArray server_;           // fetch --axfr --server
    std::optional<TsigKey> tsig_; // fetch --axfr: --tsig-file, TALISCOPE_TSIG or --tsig
    bool tsigVisible_ = false;    // given with --tsig, in the list of processes
    ZoneTransferBounds bounds_;   // fetch --axfr --max-transfer-*
    OutputFormat format_ = OutputFormat::Csv;
    QString output_;
    bool watch_ = false;
    bool quiet_ = false;
    bool force_ = false; // import, fetch --axfr: an older serial, or other names under the same one
    QDateTime since_;    // diff --since: over every import kept from the zone file of this date
};

// The fields of a change's record (diff): name, change (left or entered), zone, since, until.
const std::vector<QByteArray>& zoneChangeFields();
