#include "gui/widgets/controls.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QImage>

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
        // The text's own colour, so that it shows on a dark palette as on a light one.
        p.setBrush(QApplication::palette().color(QPalette::ButtonText));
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

namespace {

// The writing system a font must support to draw a script; Any where the font database has none of its
// own for it.
QFontDatabase::WritingSystem writingSystemOf(QChar::Script script) {
    using W = QFontDatabase;
    static const std::pair<QChar::Script, W::WritingSystem> known[] = {
        {QChar::Script_Latin, W::Latin},
        {QChar::Script_Greek, W::Greek},
        {QChar::Script_Cyrillic, W::Cyrillic},
        {QChar::Script_Armenian, W::Armenian},
        {QChar::Script_Hebrew, W::Hebrew},
        {QChar::Script_Arabic, W::Arabic},
        {QChar::Script_Syriac, W::Syriac},
        {QChar::Script_Thaana, W::Thaana},
        {QChar::Script_Devanagari, W::Devanagari},
        {QChar::Script_Bengali, W::Bengali},
        {QChar::Script_Gurmukhi, W::Gurmukhi},
        {QChar::Script_Gujarati, W::Gujarati},
        {QChar::Script_Oriya, W::Oriya},
        {QChar::Script_Tamil, W::Tamil},
        {QChar::Script_Telugu, W::Telugu},
        {QChar::Script_Kannada, W::Kannada},
        {QChar::Script_Malayalam, W::Malayalam},
        {QChar::Script_Sinhala, W::Sinhala},
        {QChar::Script_Thai, W::Thai},
        {QChar::Script_Lao, W::Lao},
        {QChar::Script_Tibetan, W::Tibetan},
        {QChar::Script_Myanmar, W::Myanmar},
        {QChar::Script_Georgian, W::Georgian},
        {QChar::Script_Khmer, W::Khmer},
        {QChar::Script_Han, W::SimplifiedChinese},
        {QChar::Script_Hiragana, W::Japanese},
        {QChar::Script_Katakana, W::Japanese},
        {QChar::Script_Hangul, W::Korean},
        {QChar::Script_Ogham, W::Ogham},
        {QChar::Script_Runic, W::Runic},
        {QChar::Script_Nko, W::Nko},
    };
    for (const auto& [s, w] : known)
        if (s == script)
            return w;
    return W::Any;
}

// Whether some font of this machine can draw every script of the text. Shaping a script no font has
// draws empty boxes and has the text engine complain on standard error.
bool drawable(const QString& text, const QList<QFontDatabase::WritingSystem>& supported) {
    for (const uint c : text.toUcs4()) {
        const QChar::Script script = QChar::script(c);
        if (script == QChar::Script_Common || script == QChar::Script_Inherited)
            continue;
        const QFontDatabase::WritingSystem w = writingSystemOf(script);
        if (w == QFontDatabase::Any || !supported.contains(w))
            return false;
    }
    return true;
}

} // namespace

void preloadGlyphs(const QFont& font, const QStringList& texts) {
    if (texts.isEmpty())
        return;
    const QList<QFontDatabase::WritingSystem> supported = QFontDatabase::writingSystems();
    // Each text inside the image, laid out as a list lays out its items (with line breaking, which for some
    // scripts loads a dictionary): glyphs outside the image would be shaped but never drawn.
    QImage scratch(400, 32, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    painter.setFont(font);
    for (const QString& text : texts)
        if (drawable(text, supported))
            painter.drawText(QRectF(0, 0, 400, 32), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
}
