/*
 * Shows the zones held in the zone data folder with the names that left and entered each, and runs
 * the jobs that fill it. The import, download and transfer commands gather their input first, copy
 * it into a function and pass that to run(), which allows one job at a time. The function returns
 * lines of text; the completion puts them in Status and calls reload(). reload() rebuilds the
 * table, and the selected row leads showChanges() to fill both lists and set shownZone_. Watch and
 * Search then emit the names chosen on those lists for others to act on.
 */
#include "gui/zonedata/zonedataform.h"

#include "core/common/apperror.h"
#include "core/common/timetext.h"
#include "core/zonedata/axfr.h"
#include "core/zonedata/czds.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/dialogs.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A negative number means there is no count and leaves the cell blank, while 0 is shown as "0".
QString countText(int64_t n) { return n < 0 ? QString() : QLocale::c().toString(qlonglong(n)); }

QListWidget* namesList(QWidget* parent, const char* name) {
    auto* list = named(new QListWidget(parent), name);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setUniformItemSizes(true); // a day's changes of com are a hundred thousand names
    return list;
}

} // namespace

// Qt::Window makes this a window of its own even with a parent, which still owns it. The widgets
// made below are owned by the form.
TZoneDataForm::TZoneDataForm(const AppPaths& paths, QWidget* parent) : QWidget(parent, Qt::Window), paths_(paths) {
    setObjectName("ZoneDataForm");
    setWindowTitle(QStringLiteral("Zone data"));
    resize(760, 520);
    auto* column = new QVBoxLayout(this);
    ZoneList = named(new QTreeWidget(this), "ZoneList");
    ZoneList->setHeaderLabels({QStringLiteral("Zone"), QStringLiteral("Source"), QStringLiteral("Zone file of"),
                               QStringLiteral("Names"), QStringLiteral("Left"), QStringLiteral("Entered")});
    ZoneList->setRootIsDecorated(false);
    // Without this the last column would fill the spare width and ignore the fitting to its
    // contents in reload().
    ZoneList->header()->setStretchLastSection(false);
    column->addWidget(ZoneList, 2);

    auto* buttons = new QHBoxLayout;
    ImportButton = named(new QPushButton(QStringLiteral("Import..."), this), "ImportButton");
    CzdsButton = named(new QPushButton(QStringLiteral("Fetch from CZDS"), this), "CzdsButton");
    TransferButton = named(new QPushButton(QStringLiteral("Zone transfer..."), this), "TransferButton");
    StopButton = named(new QPushButton(QStringLiteral("Stop"), this), "StopButton");
    ImportButton->setToolTip(QStringLiteral("Import zone files (ZONE.txt.gz as ICANN's zone data service gives them)"));
    CzdsButton->setToolTip(
        QStringLiteral("Download the approved zones from ICANN's zone data service (the account of config.ini "
                       "[ZoneData]), each at most once a day, and import them"));
    TransferButton->setToolTip(QStringLiteral("Transfer a zone from its name server (AXFR), and import it"));
    StopButton->setEnabled(false);
    for (QPushButton* b : {ImportButton, CzdsButton, TransferButton, StopButton})
        buttons->addWidget(b);
    buttons->addStretch();
    column->addLayout(buttons);
    Progress = named(new QProgressBar(this), "Progress");
    // Thousandths of the work, the unit run() reports in: a share of 0.25 sets 250.
    Progress->setRange(0, 1000);
    Progress->setVisible(false);
    column->addWidget(Progress);

    auto* lists = new QHBoxLayout;
    auto* leftColumn = new QVBoxLayout;
    leftColumn->addWidget(new QLabel(QStringLiteral("Left the zone (about to drop)"), this));
    LeftList = namesList(this, "LeftList");
    leftColumn->addWidget(LeftList);
    auto* enteredColumn = new QVBoxLayout;
    enteredColumn->addWidget(new QLabel(QStringLiteral("Entered the zone"), this));
    EnteredList = namesList(this, "EnteredList");
    enteredColumn->addWidget(EnteredList);
    lists->addLayout(leftColumn);
    lists->addLayout(enteredColumn);
    column->addLayout(lists, 3);
    auto* listButtons = new QHBoxLayout;
    WatchButton = named(new QPushButton(QStringLiteral("Watch"), this), "WatchButton");
    SearchButton = named(new QPushButton(QStringLiteral("Search"), this), "SearchButton");
    WatchButton->setToolTip(QStringLiteral("Add the chosen names to the watch list"));
    SearchButton->setToolTip(QStringLiteral("Check the chosen names now"));
    listButtons->addWidget(WatchButton);
    listButtons->addWidget(SearchButton);
    listButtons->addStretch();
    column->addLayout(listButtons);
    Status = named(new QLabel(this), "Status");
    Status->setWordWrap(true);
    column->addWidget(Status);

    connect(ImportButton, &QPushButton::clicked, this, &TZoneDataForm::ImportButtonClick);
    connect(CzdsButton, &QPushButton::clicked, this, &TZoneDataForm::CzdsButtonClick);
    connect(TransferButton, &QPushButton::clicked, this, &TZoneDataForm::TransferButtonClick);
    connect(StopButton, &QPushButton::clicked, this, &TZoneDataForm::StopButtonClick);
    connect(WatchButton, &QPushButton::clicked, this, &TZoneDataForm::WatchButtonClick);
    connect(SearchButton, &QPushButton::clicked, this, &TZoneDataForm::SearchButtonClick);
    // Fires for selections made by code too, so reload() sets off showChanges() when it selects a
    // row.
    connect(ZoneList, &QTreeWidget::itemSelectionChanged, this, &TZoneDataForm::showChanges);
}

// The job's functions hold `this`, so the job is stopped while the form and its widgets still
// exist.
TZoneDataForm::~TZoneDataForm() { job_.stop(); }

// Reads the settings at each call, so a folder changed in the configuration file counts from the
// next use. A job keeps the folder it was started with.
QString TZoneDataForm::folder() const {
    const QString configured = readZoneDataSettings(paths_.configFile).folder;
    return configured.isEmpty() ? paths_.zoneDataDir : configured;
}

QString TZoneDataForm::statusText() const { return Status->text(); }
void TZoneDataForm::setStatus(const QString& text) { Status->setText(text); }

void TZoneDataForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // During a job the table is left alone, as the completion reloads it anyway.
    if (!job_.busy())
        reload();
}

void TZoneDataForm::reload() {
    // A copy, because selecting rows below runs showChanges(), which overwrites shownZone_.
    const QByteArray chosen = shownZone_;
    ZoneList->clear();
    for (const ZoneDataEntry& e : ZoneDataFolder(folder()).entries()) {
        // A damaged entry gets its zone and the reason, in the Source column, but no figures. It
        // is not matched against the zone chosen before.
        if (!e.damaged.isEmpty()) {
            new QTreeWidgetItem(ZoneList, {QString::fromLatin1(e.info.zone), e.damaged});
            continue;
        }
        // Building the item with ZoneList as its parent adds it to the table, which then owns it.
        auto* item =
            new QTreeWidgetItem(ZoneList, {QString::fromLatin1(e.info.zone), QString::fromUtf8(e.info.source),
                                           QString::fromLatin1(isoUtc(e.info.zoneDate)),
                                           countText(int64_t(e.info.count)), countText(e.left), countText(e.entered)});
        if (e.info.zone == chosen)
            item->setSelected(true);
    }
    for (int c = 0; c < ZoneList->columnCount(); ++c)
        ZoneList->resizeColumnToContents(c);
    // Falls back to the first row when nothing was chosen before or that zone is no longer listed.
    if (ZoneList->selectedItems().isEmpty() && ZoneList->topLevelItemCount() > 0)
        ZoneList->topLevelItem(0)->setSelected(true);
    // Called directly because an empty table selects nothing and so sends no signal; the lists
    // would keep the names of a zone that is gone.
    showChanges();
}

void TZoneDataForm::showChanges() {
    LeftList->clear();
    EnteredList->clear();
    const QList<QTreeWidgetItem*> chosen = ZoneList->selectedItems();
    // The zone is read back from the row's first column, so that column must hold the bare zone
    // name.
    shownZone_ = chosen.isEmpty() ? QByteArray() : chosen.first()->text(0).toLatin1();
    if (shownZone_.isEmpty())
        return;
    // The names are gathered in full before they go into the lists: a failure leaves both lists
    // empty and puts its reason in Status, without a box for what may be a mere change of row. A
    // label "example" of zone "se" is listed as "example.se".
    try {
        const ZoneChanges c = ZoneDataFolder(folder()).changes(shownZone_);
        QStringList left, entered;
        for (const QByteArray& l : c.left)
            left << QString::fromLatin1(l + '.' + c.zone);
        for (const QByteArray& l : c.entered)
            entered << QString::fromLatin1(l + '.' + c.zone);
        LeftList->addItems(left);
        EnteredList->addItems(entered);
    } catch (const AppError& e) {
        setStatus(e.text());
    }
}

// Runs `work` as the background job and brings its result back to the window. `work` gets a stop
// token and a progress function taking a share from 0 to 1, and must not touch widgets itself. A
// call while a job is busy does nothing.
void TZoneDataForm::run(const QString& what,
                        std::function<QStringList(std::stop_token, const std::function<void(double)>&)> work) {
    if (job_.busy())
        return;
    for (QPushButton* b : {ImportButton, CzdsButton, TransferButton})
        b->setEnabled(false);
    StopButton->setEnabled(true);
    Progress->setValue(0);
    Progress->setVisible(true);
    setStatus(what);
    job_.start(
        [this, work = std::move(work)](std::stop_token stop, const BackgroundJob::Post& post) {
            // The progress goes to the window in steps of a tenth of a percent at most.
            int shown = -1;
            // Shares that round down to the same step are dropped: 0.1234 and 0.1239 both give
            // 123, so only the first is posted. The start at -1 lets a share of 0 through. `post`
            // and `shown` are held by reference, so `work` must not keep this function after it
            // returns.
            const auto progress = [this, &post, &shown](double share) {
                const int now = int(share * 1000);
                if (now == shown)
                    return;
                shown = now;
                post([this, now] { Progress->setValue(now); });
            };
            // The text and whether the work succeeded. An AppError becomes a value here, so that
            // the completion can report it in the window.
            std::pair<QStringList, bool> result;
            try {
                result = {work(stop, progress), true};
            } catch (const AppError& e) {
                result = {{e.text()}, false};
            }
            return result;
        },
        [this](std::pair<QStringList, bool> result) {
            // The controls and Status are set before the error box, which is modal, so the window
            // behind it already shows the job as ended.
            for (QPushButton* b : {ImportButton, CzdsButton, TransferButton})
                b->setEnabled(true);
            StopButton->setEnabled(false);
            Progress->setVisible(false);
            setStatus(result.first.join(QLatin1Char('\n')));
            if (!result.second)
                Dialogs::error(this, result.first.join(QLatin1Char('\n')));
            // Runs after a failure too: in an import of several files, earlier ones may have gone
            // in before one failed.
            reload();
        });
}

// Imports the files one after another in a single job. The folder is read here and copied, so the
// job does not touch the form for it.
void TZoneDataForm::importFiles(const QStringList& files) {
    const QString dir = folder();
    run(QStringLiteral("Importing %1 file(s)...").arg(files.size()),
        [dir, files](std::stop_token stop, const std::function<void(double)>& progress) {
            QStringList lines;
            ZoneDataFolder zoneData(dir);
            for (qsizetype i = 0; i < files.size(); ++i) {
                ZoneDataFolder::Import how;
                how.stop = stop;
                // Scales one file's share to the whole list: halfway through the second of four
                // files is (1 + 0.5) / 4 = 0.375, or 375 on the bar.
                how.progress = [&](double share) { progress((double(i) + share) / double(files.size())); };
                const ZoneDataFolder::Imported done = zoneData.importFile(files[i], how);
                // The lines of the files already finished are kept, with the stop noted after
                // them.
                if (done.stopped)
                    return lines << QStringLiteral("Stopped: the zone being imported is as it was.");
                if (done.entry.unchanged)
                    lines << QStringLiteral("%1: %2 holds the serial and names imported already: nothing changed")
                                 .arg(QString::fromLatin1(done.entry.info.zone), files[i]);
                else
                    lines << QStringLiteral("%1: %2 names imported from %3")
                                 .arg(QString::fromLatin1(done.entry.info.zone),
                                      countText(int64_t(done.entry.info.count)), files[i]);
            }
            return lines;
        });
}

void TZoneDataForm::ImportButtonClick() {
    // Several files can be chosen here, where Dialogs::openFileName() gives one. A cancel gives an
    // empty list and starts nothing.
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Import zone files"), {}, QStringLiteral("Zone files (*.gz *.txt *.zone);;All files (*)"));
    if (!files.isEmpty())
        importFiles(files);
}

void TZoneDataForm::CzdsButtonClick() {
    CzdsAccount account;
    // The account is read before run(), so a fault in the configuration is reported at once and no
    // job starts.
    try {
        account = readCzdsAccount(paths_.configFile);
    } catch (const AppError& e) {
        Dialogs::error(this, e.text());
        return;
    }
    const QString dir = folder();
    run(QStringLiteral("Fetching the approved zones from ICANN's zone data service..."),
        [dir, account](std::stop_token stop, const std::function<void(double)>& progress) {
            ZoneDataFolder zoneData(dir);
            CzdsFetch how;
            how.stop = stop;
            // The zone's name is not needed, as the bar shows only the share.
            how.progress = [&](const QByteArray&, double share) { progress(share); };
            QStringList lines;
            // One line for each zone: the number of names if it was imported, otherwise the detail
            // the result carries.
            for (const CzdsZoneResult& r : fetchCzds(zoneData, account, how))
                lines << QString::fromLatin1(r.zone) + QStringLiteral(": ") +
                             (r.kind == CzdsZoneResult::Kind::Imported
                                  ? QStringLiteral("%1 names imported").arg(countText(int64_t(r.entry.info.count)))
                                  : r.detail);
            return lines;
        });
}

// Asks for zone, server and key in turn; a cancel at any of them ends the command before anything
// starts. A blank zone or server counts as a cancel, while a blank key means a transfer without
// one.
void TZoneDataForm::TransferButtonClick() {
    const auto zone = Dialogs::text(this, QStringLiteral("Zone transfer"), QStringLiteral("Zone (se, nu ...):"));
    if (!zone || zone->trimmed().isEmpty())
        return;
    const auto server = Dialogs::text(this, QStringLiteral("Zone transfer"),
                                      QStringLiteral("Name server giving the zone (HOST or HOST:PORT):"));
    if (!server || server->trimmed().isEmpty())
        return;
    // Typed unseen: the secret is not for whoever looks at the screen.
    const auto key = Dialogs::secret(this, QStringLiteral("Zone transfer"),
                                     QStringLiteral("TSIG key NAME:ALGORITHM:SECRET (empty: none):"));
    if (!key)
        return;
    ZoneTransferSettings s;
    // Brings the typed name to one form: " SE. " becomes "se".
    s.zone = zone->trimmed().toLower().toUtf8();
    if (s.zone.endsWith('.'))
        s.zone.chop(1);
    s.server = server->trimmed().toUtf8();
    // The key is parsed before the job starts, so a mistyped one is reported without contacting
    // the server.
    if (!key->trimmed().isEmpty()) {
        QString error;
        s.tsig = TsigKey::parse(key->trimmed().toUtf8(), error);
        if (!s.tsig) {
            Dialogs::error(this, error);
            return;
        }
    }
    const QString dir = folder();
    // The job's progress function is left unnamed because the transfer reports no share; the bar
    // stays at 0 until the end.
    run(QStringLiteral("Transferring %1 from %2...").arg(QString::fromUtf8(s.zone), QString::fromUtf8(s.server)),
        [dir, s](std::stop_token stop, const std::function<void(double)>&) {
            ZoneDataFolder zoneData(dir);
            ZoneDataFolder::Import how;
            how.expectedZone = s.zone;
            how.source = QStringLiteral("axfr %1").arg(QString::fromUtf8(s.server));
            // The time of the transfer stands as the zone's date, which the table shows under
            // "Zone file of".
            how.zoneDate = QDateTime::currentDateTimeUtc();
            how.stop = stop;
            // The order matters: names are added while they arrive, the serial is noted by its own
            // callback and given to setZone() after the transfer, and commit() comes last. A
            // stopped transfer returns before commit().
            const auto build = zoneData.begin(how);
            uint32_t serial = 0;
            if (!transferZone(s, {[&](uint32_t n) { serial = n; }, [&](const char* l, size_t n) { build->add(l, n); }},
                              stop))
                return QStringList{QStringLiteral("Stopped: the zone's data is as it was.")};
            build->setZone(s.zone, serial);
            const std::optional<ZoneDataEntry> e = build->commit();
            // A stop can still come during commit(), which then gives no entry.
            if (!e)
                return QStringList{QStringLiteral("Stopped: the zone's data is as it was.")};
            return QStringList{QStringLiteral("%1: %2 names transferred")
                                   .arg(QString::fromLatin1(e->info.zone), countText(int64_t(e->info.count)))};
        });
}

// Puts the controls back at once, with the same settings the completion makes, and reloads the
// table from the folder.
void TZoneDataForm::StopButtonClick() {
    job_.stop();
    for (QPushButton* b : {ImportButton, CzdsButton, TransferButton})
        b->setEnabled(true);
    StopButton->setEnabled(false);
    Progress->setVisible(false);
    setStatus(QStringLiteral("Stopped: the zone data is as it was."));
    reload();
}

// Takes the selection of both lists, those that left first. Both show the same zone, so each name
// ends in shownZone_.
std::vector<QByteArray> TZoneDataForm::chosenNames() const {
    std::vector<QByteArray> names;
    for (const QListWidget* list : {LeftList, EnteredList})
        for (const QListWidgetItem* item : list->selectedItems())
            names.push_back(item->text().toLatin1());
    return names;
}

void TZoneDataForm::WatchButtonClick() {
    const std::vector<QByteArray> names = chosenNames();
    if (names.empty()) {
        Dialogs::error(this, QStringLiteral("Choose names on the lists first."));
        return;
    }
    // Full names with their zone, unlike the pairs a search gets.
    emit watchRequested(names);
}

void TZoneDataForm::SearchButtonClick() {
    std::vector<std::pair<QByteArray, QByteArray>> pairs;
    // Cuts the zone and its dot off by length, not at the first dot, so zones of several parts
    // work: "example.co.uk" with "co.uk" keeps 13 - 5 - 1 = 7 characters, "example". This holds
    // because showChanges() sets shownZone_ and refills the lists together.
    for (const QByteArray& name : chosenNames())
        pairs.emplace_back(name.left(name.size() - shownZone_.size() - 1), shownZone_);
    if (pairs.empty()) {
        Dialogs::error(this, QStringLiteral("Choose names on the lists first."));
        return;
    }
    emit searchRequested(pairs);
}
