#pragma once

#include "core/settings/paths.h"
#include "core/zonedata/zonedata.h"
#include "gui/widgets/backgroundjob.h"

#include <QByteArray>
#include <QWidget>
#include <utility>
#include <vector>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTreeWidget;

// The zone data window: each zone with data (its source, the date of its zone file, its names), and what
// left and entered it since the import before; zone files imported, fetched from ICANN's zone data service or
// by zone transfer. An import or fetch runs on a thread of its own with its progress shown, and can be
// stopped; the window stays responsive. On the lists of changes, Watch adds the chosen names to the watch
// list and Search checks them.
class TZoneDataForm : public QWidget {
    Q_OBJECT
public:
    explicit TZoneDataForm(const AppPaths& paths, QWidget* parent = nullptr);
    ~TZoneDataForm() override;

    // The folder shown: config.ini [ZoneData] Folder, or zonedata/ beside the store.
    QString folder() const;
    void reload();
    // Imports files as Import... does, without asking for them (tests, drops).
    void importFiles(const QStringList& files);
    bool busy() const { return job_.busy(); }
    QString statusText() const;
    QTreeWidget* zoneList() const { return ZoneList; }
    QListWidget* leftList() const { return LeftList; }
    QListWidget* enteredList() const { return EnteredList; }

signals:
    void watchRequested(const std::vector<QByteArray>& names);
    void searchRequested(const std::vector<std::pair<QByteArray, QByteArray>>& pairs);

protected:
    void showEvent(QShowEvent* e) override;

private slots:
    void ImportButtonClick();
    void CzdsButtonClick();
    void TransferButtonClick();
    void StopButtonClick();
    void WatchButtonClick();
    void SearchButtonClick();

private:
    void showChanges();
    // Runs `work` (it returns lines to show) with the buttons locked and the progress shown.
    void run(const QString& what, std::function<QStringList(std::stop_token, const std::function<void(double)>&)> work);
    std::vector<QByteArray> chosenNames() const;
    void setStatus(const QString& text);

    const AppPaths paths_;
    BackgroundJob job_{this};
    QByteArray shownZone_;

    QTreeWidget* ZoneList;
    QListWidget* LeftList;
    QListWidget* EnteredList;
    QPushButton* ImportButton;
    QPushButton* CzdsButton;
    QPushButton* TransferButton;
    QPushButton* StopButton;
    QPushButton* WatchButton;
    QPushButton* SearchButton;
    QProgressBar* Progress;
    QLabel* Status;
};
