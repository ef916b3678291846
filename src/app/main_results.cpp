// The main window's commands on found and chosen records: the WHOIS detail lookup and the exports.
#include "app/dialogs.h"
#include "app/main.h"
#include "common/apperror.h"
#include "common/background.h"
#include "engine/whoisclient.h"
#include "lists/excel.h"
#include "lists/exports.h"
#include "lists/resultview.h"
#include "zones/whoisresform.h"
#include "zones/zonefiles.h"

#include <QApplication>
#include <QDir>

// flushRows() comes first so that rows the workers have handed over are in the model before the
// selection is read as row numbers.
void TMainForm::ResultListDblClick() {
    flushRows();
    const std::vector<int> selected = ResultList->selectedRowNumbers();
    if (selected.empty())
        return;
    // Taken by value, so the domain and zone used below do not depend on the model staying as it
    // is during the lookup.
    const ResultRow row = resultModel_->row(selected.front());
    if (row.domain.isEmpty())
        return;
    WhoisForm->setWindowTitle(QStringLiteral("Whois result for: ") + QString::fromUtf8(row.domain));

    QByteArray carried;
    QByteArray host;
    // The first active host in the zone's list is the one asked; later hosts are not tried, even
    // when this one gives no reply.
    for (const ZoneHost& h : ReadZoneHosts(zoneFilePath(zonesDirectory(), row.zone), carried))
        if (h.active) {
            host = h.host;
            break;
        }
    if (host.isEmpty())
        return;

    // Made at the first lookup that gets this far and kept for later ones.
    if (!Whois)
        Whois = std::make_unique<WhoisClient>(WhoisBounds::interactive());
    std::optional<QByteArray> reply;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    runWhileRepainting([&] { reply = Whois->WhoIs(host, row.domain); });
    // Override cursors stack, so this must undo the one set above before the return for a missing
    // reply.
    QApplication::restoreOverrideCursor();
    if (!reply)
        return;
    WhoisForm->setReply(*reply);
    WhoisForm->exec();
}

void TMainForm::exportText(const QString& filter, const QString& extension,
                           bool (*writer)(QIODevice&, const std::vector<ResultRow>&)) {
    QString path = Dialogs::saveFileName(this, filter, exportFileName_);
    if (!path.isEmpty()) {
        path = withExtension(path, extension);
        // Remembered before writing, so the next dialog is given this name even if the export
        // fails.
        exportFileName_ = path;
        try {
            exportToFile(path, choosedModel_->rows(), writer);
        } catch (const AppError& e) {
            Dialogs::error(this, e.text());
        }
    }
    // Also reached after a cancelled dialog or a reported AppError, so the working directory is
    // AppDir again either way.
    QDir::setCurrent(AppDir);
}

void TMainForm::ExportCSVClick() { exportText(QStringLiteral("CSV Files (*.csv)"), QStringLiteral(".csv"), writeCsv); }

void TMainForm::ExportTXTClick() { exportText(QStringLiteral("TXT Files (*.txt)"), QStringLiteral(".txt"), writeTxt); }

void TMainForm::setExcelApp(std::unique_ptr<ExcelApplication> app) { ExcelApp = std::move(app); }

void TMainForm::ExportExcelClick() {
    // An application given through setExcelApp() is kept; otherwise the first export makes one and
    // later exports reuse it.
    if (!ExcelApp)
        ExcelApp =
            std::make_unique<XlsxApplication>(Dialogs::openDocument, XlsxApplication::desktopHasWorkbookApplication);
    try {
        exportToExcel(*ExcelApp, choosedModel_->rows());
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
    }
}
