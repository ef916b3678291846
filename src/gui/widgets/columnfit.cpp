#include "gui/widgets/columnfit.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>

ColumnFit::ColumnFit(QTreeView* view, int nameColumn) : QObject(view), view_(view), nameColumn_(nameColumn) {
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QHeaderView* header = view_->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    QAbstractItemModel* model = view_->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (!parent.isValid()) {
            measure(first, last);
            apply();
        }
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        measureAll();
        apply();
    });
    // Rows that go leave the widths as they are until the list is emptied: measuring what is left of a
    // long list on every move would cost more than a column a little wider than needed.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
        if (view_->model()->rowCount() == 0) {
            measureAll();
            apply();
        }
    });
    measureAll();
    apply();
}

int ColumnFit::textWidth(const QString& text) const { return view_->fontMetrics().horizontalAdvance(text); }

void ColumnFit::measureAll() {
    const int columns = view_->model()->columnCount();
    widest_.assign(static_cast<std::size_t>(std::max(columns, 0)), 0);
    padding_ = -1;
    if (view_->model()->rowCount() > 0)
        measure(0, view_->model()->rowCount() - 1);
}

void ColumnFit::measure(int first, int last) {
    const QAbstractItemModel* model = view_->model();
    const int columns = model->columnCount();
    widest_.resize(static_cast<std::size_t>(std::max(columns, 0)), 0);
    if (padding_ < 0 && columns > 0) {
        // The delegate's own width for one cell, less its text: what every cell adds, found once.
        const QModelIndex sample = model->index(first, 0);
        padding_ = std::max(0, view_->sizeHintForIndex(sample).width() -
                                   textWidth(model->data(sample, Qt::DisplayRole).toString()));
    }
    for (int row = first; row <= last; ++row)
        for (int column = 0; column < columns; ++column) {
            const int w = textWidth(model->data(model->index(row, column), Qt::DisplayRole).toString());
            int& widest = widest_[static_cast<std::size_t>(column)];
            widest = std::max(widest, w);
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
