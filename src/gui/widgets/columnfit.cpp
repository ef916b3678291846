#include "gui/widgets/columnfit.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

namespace {
// Rows measured in one turn of the event loop: a few milliseconds' work.
const int SliceRows = 300;
} // namespace

ColumnFit::ColumnFit(QTreeView* view, int nameColumn)
    : QObject(view), view_(view), nameColumn_(nameColumn), slice_(new QTimer(this)) {
    slice_->setSingleShot(true);
    slice_->setInterval(0);
    connect(slice_, &QTimer::timeout, this, &ColumnFit::measureSome);
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* header = view_->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    QAbstractItemModel* model = view_->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int) {
        if (parent.isValid())
            return;
        unmeasured_ = unmeasured_ < 0 ? first : std::min(unmeasured_, first);
        if (!slice_->isActive())
            slice_->start();
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        measureAll();
        apply();
    });
    // Rows that go leave the widths as they are until the list is emptied: measuring what is left of a
    // long list on every move would cost more than a column a little wider than needed.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int) {
        if (view_->model()->rowCount() == 0) {
            measureAll();
            apply();
        } else if (unmeasured_ > first) {
            unmeasured_ = first; // rows not yet measured moved up
        }
    });
    measureAll();
    apply();
}

int ColumnFit::textWidth(const QString& text) const { return view_->fontMetrics().horizontalAdvance(text); }

int ColumnFit::roughWidth(const QString& text) {
    if (asciiWidths_.empty()) {
        const QFontMetrics metrics = view_->fontMetrics();
        asciiWidths_.resize(128);
        for (int c = 32; c < 128; ++c)
            asciiWidths_[static_cast<std::size_t>(c)] = metrics.horizontalAdvance(QChar(c));
    }
    int sum = 0;
    for (const QChar c : text) {
        if (c.unicode() < 32 || c.unicode() >= 128)
            return -1; // measured in full
        sum += asciiWidths_[c.unicode()];
    }
    return sum;
}

void ColumnFit::measureAll() {
    const int columns = view_->model()->columnCount();
    widest_.assign(static_cast<std::size_t>(std::max(columns, 0)), 0);
    asciiWidths_.clear(); // the font may have changed
    padding_ = -1;
    unmeasured_ = -1;
    if (view_->model()->rowCount() > 0) {
        unmeasured_ = 0;
        slice_->start();
    }
}

void ColumnFit::measureSome() {
    const int rows = view_->model()->rowCount();
    if (unmeasured_ < 0 || unmeasured_ >= rows) {
        unmeasured_ = -1;
        return;
    }
    const int last = std::min(rows, unmeasured_ + SliceRows) - 1;
    measure(unmeasured_, last);
    unmeasured_ = last + 1 < rows ? last + 1 : -1;
    apply();
    if (unmeasured_ >= 0)
        slice_->start();
}

void ColumnFit::measure(int first, int last) {
    const QAbstractItemModel* model = view_->model();
    const int columns = model->columnCount();
    widest_.resize(static_cast<std::size_t>(std::max(columns, 0)), 0);
    lastText_.resize(widest_.size());
    if (padding_ < 0 && columns > 0) {
        // The delegate's own width for one cell, less its text: what every cell adds, found once.
        const QModelIndex sample = model->index(first, 0);
        padding_ = std::max(0, view_->sizeHintForIndex(sample).width() -
                                   textWidth(model->data(sample, Qt::DisplayRole).toString()));
    }
    for (int row = first; row <= last; ++row)
        for (int column = 0; column < columns; ++column) {
            const QString text = model->data(model->index(row, column), Qt::DisplayRole).toString();
            // Status, date and zone repeat from row to row.
            QString& previous = lastText_[static_cast<std::size_t>(column)];
            if (text == previous && row > first)
                continue;
            previous = text;
            int& widest = widest_[static_cast<std::size_t>(column)];
            // Laying out a text costs more than reading it: one that is plainly narrower than the widest
            // (its letters' widths added up, within a tenth for kerning) is left at that.
            if (const int rough = roughWidth(text); rough >= 0 && rough * 10 < widest * 9)
                continue;
            if (const int width = textWidth(text); width > widest) {
                widest = width;
                // The delegate's margins, taken again from the widest row itself: a sample row of another
                // kind (another script, another font's fallback) may need less around its text.
                padding_ = std::max(padding_, view_->sizeHintForIndex(model->index(row, column)).width() - width);
            }
        }
}

int ColumnFit::neededWidth(int column) const {
    const int caption = view_->header()->sectionSizeHint(column);
    const int text = column < static_cast<int>(widest_.size()) ? widest_[static_cast<std::size_t>(column)] : 0;
    return std::max(caption, text > 0 ? text + std::max(padding_, 0) : 0);
}

void ColumnFit::apply() {
    if (applying_)
        return;
    applying_ = true;
    const int columns = view_->model()->columnCount();
    const int available = view_->viewport()->width();
    int others = 0;
    for (int column = 0; column < columns; ++column)
        if (column != nameColumn_) {
            const int w = neededWidth(column);
            others += w;
            if (view_->columnWidth(column) != w)
                view_->setColumnWidth(column, w);
        }
    const int name = std::max(available - others, std::min(neededWidth(nameColumn_), available));
    if (view_->columnWidth(nameColumn_) != name)
        view_->setColumnWidth(nameColumn_, std::max(name, view_->header()->minimumSectionSize()));
    applying_ = false;
}

bool ColumnFit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == view_->viewport())
            apply();
        break;
    case QEvent::FontChange:
    case QEvent::StyleChange:
        if (watched == view_) {
            measureAll();
            apply();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
