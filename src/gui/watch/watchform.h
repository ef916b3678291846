#pragma once

#include "core/engine/lookuprun.h"
#include "core/session/searchdescription.h"
#include "core/settings/paths.h"
#include "gui/widgets/backgroundjob.h"

#include <QByteArray>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QProcess;
class QPushButton;
class QTimer;
class QTreeView;
class SearchServices;
class VerdictStore;
class WatchList;
class WatchModel;
struct WatchChange;

// The watch list's window: the watched names with their state and dates, sortable by any column; names
// added by typing, from a word file or from the found and chosen lists; removed; checked now. It shows
// whether the systemd user timer checks the list every hour and offers to turn it on; while the timer is
// not on, the program checks the names that are due itself, once a minute, for as long as it runs.
// A check runs on a thread of its own; the window stays as it is meanwhile.
class TWatchForm : public QWidget {
    Q_OBJECT
public:
    // `services` are the program's (the store keeps the list); `search` gives what every check asks with
    // (threads, profiles, bounds, self-tests).
    TWatchForm(const AppPaths& paths, std::shared_ptr<SearchServices> services,
               std::function<SearchDescription()> search, QWidget* parent = nullptr);
    ~TWatchForm() override;

    // Adds names, telling the user what cannot be watched (nothing is added then). Whether they were added.
    bool addNames(const std::vector<QByteArray>& names);
    // Reads the list again from the store.
    void reload();
    // Checks `names` (every name when empty) now; nothing while a check is under way.
    void checkNames(const std::vector<QByteArray>& names);
    bool checking() const { return checking_; }
    WatchModel* model() const { return model_; }
    QString statusText() const;
    QString scheduleText() const;
    // The program asked about the systemd timer ("systemctl"; tests give a script of their own).
    void setSystemctl(const QString& program);
    // Asks systemd again whether the timer is on.
    void refreshSchedule();

signals:
    void detailRequested(const QByteArray& domain, const QByteArray& zone, const QByteArray& evidence);

protected:
    void showEvent(QShowEvent* e) override;

private slots:
    void AddButtonClick();
    void AddFileButtonClick();
    void RemoveButtonClick();
    void CheckNowButtonClick();
    void IntervalButtonClick();
    void NoteButtonClick();
    void EnableTimerButtonClick();
    void DueTimerTimer();

private:
    WatchList* list();
    std::vector<QByteArray> selectedNames() const;
    void startCheck(std::vector<QByteArray> names, bool dueOnly);
    void checkDone(int checked, std::vector<WatchChange> changes, qint64 unknown, QStringList problems);
    void setStatus(const QString& text);

    const AppPaths paths_;
    const std::shared_ptr<SearchServices> services_;
    std::function<SearchDescription()> search_;
    std::unique_ptr<WatchList> list_;
    QString storeProblem_;
    WatchModel* model_;
    QTreeView* WatchListView;
    QPushButton* AddButton;
    QPushButton* AddFileButton;
    QPushButton* RemoveButton;
    QPushButton* CheckNowButton;
    QPushButton* IntervalButton;
    QPushButton* NoteButton;
    QPushButton* EnableTimerButton;
    QLabel* ScheduleText;
    QLabel* WatchStatus;
    QTimer* DueTimer;
    QString systemctl_ = QStringLiteral("systemctl");
    QProcess* scheduleQuery_ = nullptr;
    // Whether the systemd timer is on: unknown until systemd answered (or when there is none).
    std::optional<bool> timerOn_;
    bool checking_ = false;
    BackgroundJob checker_;
};
