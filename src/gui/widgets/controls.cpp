#include "widgets/controls.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

void paintGlyph(QPainter& p, Glyph g) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    switch (g) {
    case Glyph::Triangle: {
        p.setBrush(QColor(0, 128, 0));
        QPainterPath path;
        path.moveTo(4, 2);
        path.lineTo(13, 8);
        path.lineTo(4, 14);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Glyph::Bars:
        p.setBrush(QColor(0, 0, 160));
        p.drawRect(QRectF(3.5, 3, 3, 10));
        p.drawRect(QRectF(9.5, 3, 3, 10));
        break;
    case Glyph::Square:
        p.setBrush(QColor(176, 0, 0));
        p.drawRect(QRectF(3.5, 3.5, 9, 9));
        break;
    case Glyph::Arrow: {
        p.setBrush(QColor(0, 0, 0));
        QPainterPath path;
        path.moveTo(2, 6.5);
        path.lineTo(8, 6.5);
        path.lineTo(8, 3);
        path.lineTo(14, 8);
        path.lineTo(8, 13);
        path.lineTo(8, 9.5);
        path.lineTo(2, 9.5);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    }
}

} // namespace

QIcon drawGlyph(Glyph g) {
    // Drawn for every common screen scale, so that a high-density screen shows sharp edges, not a 16-pixel
    // picture blown up.
    QIcon icon;
    for (const int scale : {1, 2, 3}) {
        QPixmap pm(16 * scale, 16 * scale);
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paintGlyph(p, g);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

QToolButton* flatButton(const char* name, const QString& caption, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

QToolButton* pictureButton(const char* name, Glyph g, QWidget* parent) {
    auto* b = flatButton(name, QString(), parent);
    b->setIcon(drawGlyph(g));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setFixedSize(23, 22);
    return b;
}

void applyCommandTips(QWidget* window, std::initializer_list<CommandTip> tips) {
    for (const CommandTip& t : tips) {
        QString tip = QString::fromUtf8(t.tip);
        if (!t.shortcut.isEmpty())
            tip += QStringLiteral(" (%1)").arg(t.shortcut.toString(QKeySequence::NativeText));
        const QString name = QString::fromLatin1(t.name);
        if (auto* button = window->findChild<QAbstractButton*>(name)) {
            button->setToolTip(tip);
            if (!t.shortcut.isEmpty())
                button->setShortcut(t.shortcut);
        } else if (auto* action = window->findChild<QAction*>(name)) {
            action->setToolTip(tip);
            if (!t.shortcut.isEmpty())
                action->setShortcut(t.shortcut);
        } else if (auto* widget = window->findChild<QWidget*>(name)) {
            widget->setToolTip(tip);
        }
    }
}

BusyCursor::BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
BusyCursor::~BusyCursor() { QApplication::restoreOverrideCursor(); }

void preloadGlyphs(const QFont& font, const QStringList& texts) {
    if (texts.isEmpty())
        return;
    // Each text inside the image, laid out as a list lays out its items (with line breaking, which for some
    // scripts loads a dictionary): glyphs outside the image would be shaped but never drawn.
    QImage scratch(400, 32, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    painter.setFont(font);
    for (const QString& text : texts)
        painter.drawText(QRectF(0, 0, 400, 32), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
}
