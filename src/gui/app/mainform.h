#pragma once

#include "core/engine/bounds.h"
#include "core/engine/lookuprun.h"
#include "core/generate/namescore.h"
#include "core/session/searchdescription.h"
#include "core/settings/paths.h"
#include "gui/app/dragorigin.h"

#include <QDate>
#include <QMainWindow>
#include <memory>
#include <optional>
#include <vector>

class DictionaryPanel;
class ExcelApplication;
class GuiQueue;
class QLabel;
class QMenuBar;
class QStatusBar;
class QTimer;
class ResultModel;
class ResultPanel;
class RunPanel;
class ServerPanel;
class TOKRightDlg;
class TSTForm;
class TWhoisForm;
class TZonesForm;
class TWatchForm;
class TZoneDataForm;
class DetailLookup;
class JournalWriter;
class SearchServices;
struct ResumableSearch;
struct Outcome;
class SearchSession;
class VerdictStore;
struct RefusedWord;
class DictionaryModel;
class NotCheckedModel;
struct ResultRow;

// The main window: the result panel and the run panel on the left, the dictionary panel on the right, the
// menu and the status bar. It builds a run from what the panels hold, owns it, and shows its outcomes.
// The four other windows are its children, made with it in the program's fixed order.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    enum class RunState { Idle, Running, Paused };
    Q_ENUM(RunState)

    explicit TMainForm(const AppPaths& paths, QWidget* parent = nullptr);
    ~TMainForm() override;

    const AppPaths& paths() const { return paths_; }
    // Whether runs test each host first, as config.ini's SelfTest says; the tests of other things turn
    // it off here, so their servers need not answer like a registry.
    bool selfTests = true;
    // Whether runs take the DNS step (with the setting); tests of other things turn it off.
    bool dnsPreCheck = true;
    // The store of verdicts the searches keep and take up (config.ini [Store] Keep); opened at the first
    // search or detail that needs it. Null when storing is off or the store cannot be used (said once).
    std::shared_ptr<VerdictStore> verdictStore();
    QDate referenceDate() const { return ReferenceDate; }
    QString statusText() const;
    RunState runState() const { return state_; }
    int progressMaximum() const;
    DictionaryModel* dictionary() const;
    // The found records, with every row handed over so far.
    ResultModel* results();
    ResultModel* chosen() const;
    DragOrigin dragOrigin() const;
    NotCheckedModel* notChecked() const;
    QString countsText() const;
    // The words the last Start left out, with why; empty when it left none out.
    QString skippedText() const;
    // The current run's words, and how many of them no lookup has started on yet; empty and 0 when idle.
    std::vector<QByteArray> runWords() const;
    int wordsLeft() const;
    bool hasRun() const { return current_ != nullptr; }
    // Adds a row to the found list; rows that arrive together are shown together.
    void addFoundRow(const ResultRow& row);
    // A run, or a stopped run whose last lookups still report.
    bool runsUnderWay() const { return current_ || !retired_.empty(); }

    TZonesForm* zonesForm() const { return ZonesForm; }
    TOKRightDlg* newWordDialog() const { return OKRightDlg; }
    TSTForm* suggestionTool() const { return STForm; }
    TWhoisForm* whoisForm() const { return WhoisForm; }
    TWatchForm* watchForm() const { return WatchForm; }
    TZoneDataForm* zoneDataForm() const { return ZoneDataForm; }
    // Checks these (word, zone) pairs now, as a new search (the zone data window's Search); false when a search
    // is under way or cannot start.
    bool searchPairs(const std::vector<std::pair<QByteArray, QByteArray>>& pairs);
    // The detail window of a name: what decided it, its stored history, and its zone's first active host's
    // answer now (asked on a thread; nothing shows when no host answers).
    void showDetailFor(const QByteArray& domain, const QByteArray& zone, const QByteArray& evidence);
    // What a check of the watch list asks with, as a search would: bounds, profiles, self-tests, caches.
    SearchDescription watchSearch() const;

    // The spreadsheet application the workbook export drives (replaceable in tests).
    void setExcelApp(std::unique_ptr<ExcelApplication> app);
    // Bounds of the run's WHOIS exchanges (tests shorten them).
    void setLookupBounds(const WhoisBounds& bounds) { lookupBounds_ = bounds; }
    // The journal of the latest search (in the user's data folder), empty when it could not be kept.
    QString journalPath() const;
    // The run's progress beside the counts: done/total, names a second, time left.
    QString progressText() const;
    // Offers to resume the latest search that did not finish (its journal is in the user's data folder):
    // the words, zones and mode come back, its outcomes fill the lists, and only the names it had not
    // judged are asked. Declined, the journal is marked so that it is not offered again. Returns whether
    // a search resumed.
    bool offerResume();

    void setStatusText(const QString& text);

protected:
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private slots:
    // The window's own commands; each panel handles its own buttons.
    void Zones1Click();
    void Watch1Click();
    void ZoneData1Click();
    void AddZButtonClick();
    void SuggestionTool1Click();
    void Help1Click();
    void About1Click();
    void StartButtonClick();
    void PauseButtonClick();
    void StopButtonClick();
    void WordsTimerTimer();
    void RetryButtonClick();
    void ResultListDblClick();
    void NotCheckedListDblClick();
    void ExportNotCheckedClick();
    void ExportCSVClick();
    void ExportTXTClick();
    void ExportExcelClick();
    void showDetail(const QByteArray& text, bool answered);

private:
    struct ActiveRun;

    void buildControls();
    QMenuBar* buildMenu();
    void buildStatusBar();
    void restorePlace();
    void savePlace();
    void FormCreate();
    void LoadZoneList();
    void WMQueueEmpty(uint64_t runId, int workersLeft);
    void WMWorkersDone(uint64_t runId);
    void takeOutcome(uint64_t runId, const Outcome& o);
    void showOutcome(const Outcome& o);
    void startSearch(bool retry);
    SearchDescription searchDescription(int threads, const ExpiryWindow& window) const;
    std::optional<OpenedSearch> openWindowSearch(SearchDescription description);
    bool resume(const QString& path, ResumableSearch& found);
    // Shows what the search carried from its journal and took up from the store, then starts it.
    void startRun(OpenedSearch opened);
    void reportStoreProblem(const QString& problem);
    QByteArray historyText(const QByteArray& domain);
    void showSkipped(const std::vector<RefusedWord>& refused);
    void showCounts();
    void showProgress();
    void updateRetry();
    void setRunControlsLocked(bool locked);
    // Ends every run at once, exchanges under way included, and waits for their workers.
    void endAllRuns();
    void exportText(const QString& filter, const QString& extension,
                    bool (*writer)(QIODevice&, const std::vector<ResultRow>&));

    const AppPaths paths_;
    QDate ReferenceDate;
    RunState state_ = RunState::Idle;
    WhoisBounds lookupBounds_ = WhoisBounds::lookup();

    ResultPanel* resultPanel_;
    RunPanel* runPanel_;
    ServerPanel* serverPanel_; // the Servers tab beside the results
    DictionaryPanel* dictionaryPanel_;
    QStatusBar* MainStatusBar;
    QLabel* MainStatusText;
    QLabel* CountsText;
    QLabel* SkippedText;
    QLabel* ProgressText;
    // What the runs since the last Start found; the names not checked are the list's.
    struct Counts {
        int64_t free = 0, expiring = 0, dropping = 0, registered = 0, expiryNotPublished = 0;
        int64_t byDns = 0;      // registered, shown delegated in DNS without a registry query
        int64_t fromStore = 0;  // registered, taken from the store of verdicts without a query
        int64_t byZoneFile = 0; // registered, listed in the zone's file (zone data) without a query
    } counts_;
    bool countUnpublished_ = false; // the run lists expiring names
    // The names' model, read at the first ranked run; the run's, while "Rank free names" was on at its start.
    std::optional<NameModel> nameModel_;
    const NameModel* ranking_ = nullptr;
    QTimer* WordsTimer;
    QAction* Zones1;
    QAction* SuggestionTool1;
    QAction* Watch1;
    QAction* ZoneData1;
    QAction* Help1;
    QAction* About1;

    TZonesForm* ZonesForm;
    TOKRightDlg* OKRightDlg;
    TSTForm* STForm;
    TWhoisForm* WhoisForm;
    TWatchForm* WatchForm;
    TZoneDataForm* ZoneDataForm;

    GuiQueue* queue_;
    uint64_t lastRunId_ = 0;
    std::unique_ptr<ActiveRun> current_;
    // Stopped runs whose last exchanges still report; each goes when its workers have ended.
    std::vector<std::unique_ptr<ActiveRun>> retired_;

    QString exportFileName_;
    std::shared_ptr<JournalWriter> journal_; // a Retry goes on in the journal of the search it retries
    bool wordsReported_ = false;             // the words of the search could not be kept, and the user knows
    // Every task of the run has been handed out: the workers finish the last exchanges, and the timer shows
    // only the progress and the servers (which of them the run still waits for).
    bool queueEmpty_ = false;
    DetailLookup* detailLookup_;               // the detail window's questions: WHOIS, or RDAP with its kept connection
    QByteArray detailEvidence_;                // of the row whose details are being fetched
    QByteArray detailHistory_;                 // the stored verdicts of that name, newest first
    std::shared_ptr<SearchServices> services_; // the store, the DNS service and the caches, once per program
    bool storeProblemShown_ = false;           // the store could not be used, and the user has been told
    std::unique_ptr<ExcelApplication> excelApp_;
};
