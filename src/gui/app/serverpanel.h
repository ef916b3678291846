#pragma once

#include <QByteArray>
#include <QWidget>
#include <map>
#include <vector>

class QStandardItem;
class QStandardItemModel;
class QTreeView;
struct SessionProgress;
struct ServerProgress;

// The Servers tab of the main window: every server of the run with its zones, the names it did and has
// waiting, its pace and state, the time its work needs, and a small chart of the names it judged each
// second over the run. The server holding the run is shown bold, first by time left. Fed by the window's
// progress timer; it keeps nothing of the run but the charts' counts.
class ServerPanel : public QWidget {
    Q_OBJECT
public:
    explicit ServerPanel(QWidget* parent);

    // What says most of the run first, so that it shows in a narrow window.
    enum Column { Server, State, TimeLeft, Chart, Done, Waiting, UnderWay, Pace, Zones, Columns };

    // A new run: nothing of the last one stays.
    void clear();
    void show(const SessionProgress& progress);

private:
    // Names judged each second: the server's count at the start of the second being filled, and the
    // seconds before it.
    struct History {
        double since = 0;
        int64_t doneAt = 0;
        std::vector<double> perSecond;
    };
    static constexpr size_t ChartSeconds = 120;

    int rowOf(const QByteArray& server);
    void showRow(int row, const ServerProgress& s, double elapsed);

    QTreeView* ServerList;
    QStandardItemModel* model_;
    std::map<QByteArray, History> history_;
    std::map<QByteArray, QStandardItem*> rows_; // each server's first cell, which moves with its row
};
