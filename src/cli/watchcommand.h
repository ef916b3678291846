#pragma once

#include "cli/command.h"
#include "core/batch/outcomewriter.h"
#include "core/session/searchdescription.h"

class WatchList;
struct WatchEntry;
class SearchServices;

// taliscope-batch watch add|remove|list|run ...: the watch list, which lives in the store. Exit status: 0, 2 when
// some names could not be checked, 1 bad usage or input; watch run 130 or 143 after SIGINT or SIGTERM, with
// every change recorded by then told.
class WatchCommand : public BatchCommand {
public:
    static CommandLine parse(const QStringList& arguments, const CommandFiles& files);
    int run(FILE* err) override;

private:
    enum class Verb { Add, Remove, List, Run };

    static std::optional<QString> readVerbOptions(const QCommandLineParser& parser, WatchCommand& c);
    std::vector<QByteArray> namesToAdd() const;
    int add(WatchList& list, FILE* err);
    int remove(WatchList& list);
    int list(const WatchList& list, FILE* err);
    int check(WatchList& list, SearchServices& services, FILE* err);

    Verb verb_ = Verb::List;
    CommandFiles files_;
    std::vector<QByteArray> names_; // add and remove: as given
    QString wordsFile_;             // add --words: each word in each of `zones_`
    std::vector<QByteArray> zones_;
    QByteArray note_;                         // add --note
    int intervalHours_ = -1;                  // add --interval HOURS (0: by the rules); -1: not given
    OutputFormat format_ = OutputFormat::Csv; // list
    QString output_;
    bool all_ = false;         // run --all: every name, due or not
    bool quiet_ = false;       // run --quiet
    SearchDescription search_; // run: threads, pacing, self-tests, zones folder, profiles
};

// The fields of a watched name's record, as watch list writes them (jsonl keys) and the MCP server's
// watch_list gives them, and a name's values in that order.
const std::vector<const char*>& watchFields();
std::vector<QByteArray> watchRecord(const WatchEntry& e);
