// The main window's commands on found and chosen records: the detail lookup (WHOIS or RDAP) and the exports.
#include "core/common/apperror.h"
#include "core/lists/excel.h"
#include "core/lists/exports.h"
#include "core/lists/notcheckedmodel.h"
#include "core/lists/resultmodel.h"
#include "core/session/journalfolder.h"
#include "core/zones/zonefiles.h"
#include "gui/app/detaillookup.h"
#include "gui/app/mainform.h"
#include "gui/app/resultpanel.h"
#include "gui/widgets/dialogs.h"
#include "gui/zones/whoisresform.h"

#include "core/store/verdictstore.h"

#include <QApplication>
#include <QDir>

namespace {

// The files an export must never take the place of: the store of verdicts and the journals of searches
// (the one a run keeps now, wherever it is, and every one the window could take up again).
std::vector<KnownFile> keptFiles(const AppPaths& paths, const QString& journal) {
    std::vector<KnownFile> kept;
    addDatabaseFiles(kept, QStringLiteral("the store of verdicts"), paths.storeFile);
    if (!journal.isEmpty()) {
        kept.push_back({QStringLiteral("the journal of the search"), journal});
        kept.push_back({QStringLiteral("the words of the search"), JournalFolder::wordsFileOf(journal)});
    }
    addFolderFiles(kept, QStringLiteral("a journal of a search"), paths.dataDir + QStringLiteral("/journals"));
    return kept;
}

} // namespace

// The stored verdicts of a name, newest first, one a line: when, outcome, expiry, server, evidence.
QByteArray TMainForm::historyText(const QByteArray& domain) {
    const auto store = verdictStore();
    if (!store)
        return {};
    const std::vector<StoredVerdict> verdicts = store->history(domain);
    if (verdicts.empty())
        return {};
    QByteArray text = "History (newest first):\n";
    for (const StoredVerdict& v : verdicts) {
        QByteArray line = "  " + QByteArray(v.checkedAt).replace('T', ' ').replace("Z", " UTC") + "  " + v.outcome;
        if (!v.reason.isEmpty())
            line += " (" + v.reason + ")";
        if (!v.expiry.isEmpty())
            line += ", expiry " + v.expiry;
        if (!v.server.isEmpty())
            line += ", " + v.server;
        if (!v.evidence.isEmpty())
            line += ": " + v.evidence;
        text += line + "\n";
    }
    return text;
}

void TMainForm::ResultListDblClick() {
    resultPanel_->flushRows();
    if (const auto row = resultPanel_->firstSelectedFound(); row && !row->domain.isEmpty())
        showDetailFor(row->domain, row->zone, row->evidence);
}

void TMainForm::showDetailFor(const QByteArray& domain, const QByteArray& zone, const QByteArray& evidence) {
    if (detailLookup_->busy())
        return;
    WhoisForm->setWindowTitle(QStringLiteral("Whois result for: ") + QString::fromUtf8(domain));

    QByteArray carried;
    QByteArray host;
    for (const ZoneHost& h : ReadZoneHosts(zoneFilePath(paths_.zonesDir, zone), carried))
        if (h.active) {
            host = h.host;
            break;
        }
    if (host.isEmpty())
        return;

    // The answer comes in showDetail; the window goes on meanwhile, with the wait cursor.
    detailEvidence_ = evidence;
    detailHistory_ = historyText(domain);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    detailLookup_->start(host, domain);
}

// A WHOIS server's text as it came; an RDAP server's status with its JSON indented. A host that gave no
// answer shows nothing.
void TMainForm::showDetail(const QByteArray& text, bool answered) {
    QApplication::restoreOverrideCursor();
    if (!answered)
        return;
    // What decided the verdict in the run first, then every stored verdict, then the host's answer now.
    QByteArray shown;
    if (!detailEvidence_.isEmpty())
        shown += evidenceLine(detailEvidence_).toUtf8() + "\n\n";
    if (!detailHistory_.isEmpty())
        shown += detailHistory_ + "\n";
    WhoisForm->setReply(shown + text);
    WhoisForm->exec();
}

void TMainForm::NotCheckedListDblClick() {
    resultPanel_->flushRows();
    const auto row = resultPanel_->firstSelectedNotChecked();
    if (!row)
        return;
    // The reply the run got, not a new query: the point is to see why the name could not be judged.
    WhoisForm->setWindowTitle(QStringLiteral("Whois result for: ") + QString::fromUtf8(row->domain));
    WhoisForm->setUnknown(row->reason, row->server, row->reply);
    WhoisForm->exec();
}

void TMainForm::ExportNotCheckedClick() {
    resultPanel_->flushRows();
    QString path = Dialogs::saveFileName(this, QStringLiteral("CSV Files (*.csv)"), exportFileName_);
    if (!path.isEmpty()) {
        path = withExtension(path, QStringLiteral(".csv"));
        exportFileName_ = path;
        try {
            refuseKeptFile(path, keptFiles(paths_, journalPath()));
            writeFile(path, [this](QIODevice& out) { return writeNotCheckedCsv(out, notChecked()->rows()); });
        } catch (const AppError& e) {
            Dialogs::error(this, e.text());
        }
    }
}

void TMainForm::exportText(const QString& filter, const QString& extension,
                           bool (*writer)(QIODevice&, const std::vector<ResultRow>&)) {
    QString path = Dialogs::saveFileName(this, filter, exportFileName_);
    if (!path.isEmpty()) {
        path = withExtension(path, extension);
        exportFileName_ = path;
        try {
            refuseKeptFile(path, keptFiles(paths_, journalPath()));
            exportToFile(path, chosen()->rows(), writer);
        } catch (const AppError& e) {
            Dialogs::error(this, e.text());
        }
    }
}

void TMainForm::ExportCSVClick() { exportText(QStringLiteral("CSV Files (*.csv)"), QStringLiteral(".csv"), writeCsv); }

void TMainForm::ExportTXTClick() { exportText(QStringLiteral("TXT Files (*.txt)"), QStringLiteral(".txt"), writeTxt); }

void TMainForm::setExcelApp(std::unique_ptr<ExcelApplication> app) { excelApp_ = std::move(app); }

void TMainForm::ExportExcelClick() {
    if (!excelApp_) {
        // Without a spreadsheet program the workbook is still to be had, as a file the user names.
        auto saveInstead = [this]() -> QString {
            if (Dialogs::message(this,
                                 QStringLiteral("No spreadsheet application is installed to open the workbook. "
                                                "Save it as a file instead?"),
                                 QStringLiteral("Export to Excel"),
                                 QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
                return {};
            const QString name = Dialogs::saveFileName(this, QStringLiteral("Excel Workbooks (*.xlsx)"), {});
            return name.isEmpty() ? name : withExtension(name, QStringLiteral(".xlsx"));
        };
        excelApp_ =
            std::make_unique<XlsxApplication>(Dialogs::openDocument, XlsxApplication::desktopHasWorkbookApplication,
                                              paths_.cacheDir + QStringLiteral("/exports"), saveInstead);
    }
    try {
        exportToExcel(*excelApp_, chosen()->rows());
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
    }
}
