/*
 * Shows the progress of a run as a table with one row for each server. On every call, show takes
 * each server through rowOf, which finds or appends its row, and showRow, which fills the cells,
 * and then sorts the table. Sorting moves rows, so rows_ keeps item pointers instead of row
 * numbers. history_ turns the growing totals into rates, which travel as item data to
 * ChartDelegate to be painted. Rates come from differences to earlier calls, so clear has to come
 * between two runs.
 */
#include "gui/app/serverpanel.h"

#include "core/session/searchsession.h"
#include "gui/widgets/controls.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace {

constexpr int ChartRole = Qt::UserRole + 1; // QList<double>: names judged each second, oldest first
constexpr int SortRole = Qt::UserRole + 2;  // the time left, the holder above everything

// A sparkline of the chart column's counts, scaled to the largest.
class ChartDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // An invalid index carries no text, so the base class paints just the background and
        // selection that the line is drawn on.
        QStyledItemDelegate::paint(painter, option, QModelIndex());
        const QList<double> counts = index.data(ChartRole).value<QList<double>>();
        // A single point makes no line, and the step below would divide by zero.
        if (counts.size() < 2)
            return;
        // The floor of 1 avoids dividing by zero when all counts are 0; the line then lies flat at
        // the bottom.
        const double top = std::max(1.0, *std::max_element(counts.begin(), counts.end()));
        const QRectF r = QRectF(option.rect).adjusted(2, 3, -2, -3);
        const double step = r.width() / double(counts.size() - 1);
        QPainterPath line;
        for (qsizetype i = 0; i < counts.size(); ++i) {
            // Painter coordinates grow downwards, so heights are taken off the bottom. In a
            // drawing area 90 wide and 20 high, counts 0, 2 and 4 land at x offsets 0, 45 and 90,
            // and at 0, 10 and 20 above the bottom.
            const QPointF at(r.left() + double(i) * step, r.bottom() - counts[i] / top * r.height());
            i == 0 ? line.moveTo(at) : line.lineTo(at);
        }
        // The view paints other cells with the same painter, so the pen and antialiasing must not
        // outlast this cell.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1.5));
        painter->drawPath(line);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index).expandedTo(QSize(120, 18));
    }
};

// Names at most four zones and counts the rest: six zones give four names and " +2", exactly four
// get no suffix.
QString zonesText(const std::vector<QByteArray>& zones) {
    constexpr size_t shown = 4;
    QStringList names;
    for (size_t i = 0; i < zones.size() && i < shown; ++i)
        names << QString::fromUtf8(zones[i]);
    QString text = names.join(QStringLiteral(", "));
    if (zones.size() > shown)
        text += QStringLiteral(" +%1").arg(zones.size() - shown);
    return text;
}

} // namespace

ServerPanel::ServerPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("ServerPanel");
    model_ = new QStandardItemModel(0, Columns, this);
    // Labels are assigned by position, so their order must follow the Column enum.
    model_->setHorizontalHeaderLabels({QStringLiteral("Server"), QStringLiteral("State"), QStringLiteral("Time left"),
                                       QStringLiteral("Names/s"), QStringLiteral("Done"), QStringLiteral("Waiting"),
                                       QStringLiteral("Under way"), QStringLiteral("Pace"), QStringLiteral("Zones")});
    // Sorting compares the numbers under SortRole, which showRow sets on the TimeLeft items, and
    // not the displayed texts.
    model_->setSortRole(SortRole);
    ServerList = named(new QTreeView(this), "ServerList");
    ServerList->setModel(model_);
    ServerList->setRootIsDecorated(false);
    ServerList->setUniformRowHeights(true);
    ServerList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view doesn't take ownership of a delegate, so the parent passed here is what deletes it.
    ServerList->setItemDelegateForColumn(Chart, new ChartDelegate(ServerList));
    ServerList->header()->setStretchLastSection(true);
    ServerList->header()->setSectionResizeMode(QHeaderView::Interactive);
    // Zones has no width here because the last section stretches over the remaining space.
    for (const auto& [column, width] : {std::pair{Server, 120},
                                        {State, 190},
                                        {TimeLeft, 60},
                                        {Chart, 90},
                                        {Done, 50},
                                        {Waiting, 60},
                                        {UnderWay, 70},
                                        {Pace, 90}})
        ServerList->setColumnWidth(column, width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ServerList);
}

// Removing the rows deletes the items that rows_ points to, so both must be emptied together. A
// History left with since at 300 would hold back the first chart point of a new run until its
// second 301.
void ServerPanel::clear() {
    model_->removeRows(0, model_->rowCount());
    history_.clear();
    rows_.clear();
}

int ServerPanel::rowOf(const QByteArray& server) {
    if (const auto found = rows_.find(server); found != rows_.end())
        return found->second->row();
    // Every column gets an item, so showRow can use model_->item() without a null check.
    QList<QStandardItem*> items;
    for (int c = 0; c < Columns; ++c)
        items << new QStandardItem;
    items[Server]->setText(QString::fromUtf8(server));
    for (const int c : {Done, Waiting, UnderWay})
        items[c]->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    model_->appendRow(items);
    rows_[server] = items[Server];
    return model_->rowCount() - 1;
}

// The row number must be current, so show fetches it from rowOf right before this call. A server
// seen for the first time starts with a History of zeros.
void ServerPanel::showRow(int row, const ServerProgress& s, double elapsed) {
    const ServerState& v = s.server;
    History& h = history_[v.server];
    // A second is closed once it has passed; a refresh late by a little spreads its count over the seconds.
    if (elapsed - h.since >= 1) {
        // However long the gap, it adds one point: from 40 done at second 10 to 50 done at 12.5
        // gives 10 / 2.5 = 4 names a second.
        const double seconds = elapsed - h.since;
        h.perSecond.push_back(double(v.done - h.doneAt) / seconds);
        // Drops the oldest point, so the chart slides along once it holds ChartSeconds points.
        if (h.perSecond.size() > ChartSeconds)
            h.perSecond.erase(h.perSecond.begin());
        h.since = elapsed;
        h.doneAt = v.done;
    }
    const bool work = v.waiting + v.inFlight > 0;
    // Writes text and font only where they differ, so unchanged cells cause no redraw. The font is
    // checked even when the text is the same, since a server can start or stop holding the run at
    // any refresh.
    const auto set = [&](int column, const QString& text) {
        QStandardItem* item = model_->item(row, column);
        if (item->text() != text)
            item->setText(text);
        QFont font = item->font();
        if (font.bold() != s.holding) {
            font.setBold(s.holding);
            item->setFont(font);
        }
    };
    set(Zones, zonesText(v.zones));
    set(Done, QString::number(v.done));
    set(Waiting, QString::number(v.waiting));
    set(UnderWay, QString::number(v.inFlight));
    set(Pace, paceText(v));
    set(State, stateText(v, std::chrono::steady_clock::now()) +
                   (s.holding ? QStringLiteral(" \u2014 holds the run") : QString()));
    // The column may be too narrow for the whole state, so the tooltip repeats it.
    model_->item(row, State)->setToolTip(model_->item(row, State)->text());
    set(TimeLeft, !work           ? QStringLiteral("done")
                  : s.secondsLeft ? clockText(*s.secondsLeft)
                                  : QStringLiteral("--:--:--"));
    set(Server, QString::fromUtf8(v.server));
    set(Chart, QString());
    // The list type must match the one ChartDelegate asks for, or it would read an empty list and
    // draw nothing.
    model_->item(row, Chart)
        ->setData(QVariant::fromValue(QList<double>(h.perSecond.begin(), h.perSecond.end())), ChartRole);
    // In descending order this puts the holder first, then the known times from longest to
    // shortest, then unknown times as 0, and finished servers last as -1.
    const double sortKey = s.holding ? std::numeric_limits<double>::max() : !work ? -1.0 : s.secondsLeft.value_or(0.0);
    model_->item(row, TimeLeft)->setData(sortKey, SortRole);
}

// Hides QWidget::show() for callers using this class. A server absent from a later progress keeps
// its last row until clear.
void ServerPanel::show(const SessionProgress& progress) {
    for (const ServerProgress& s : progress.servers)
        showRow(rowOf(s.server.server), s, progress.elapsedSeconds);
    // Holder first, then by the time their work needs; the sort keeps the user's selection.
    model_->sort(TimeLeft, Qt::DescendingOrder);
}
