#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <initializer_list>

// The small builders the windows share for their controls.

enum class Glyph { Triangle, Bars, Square, Arrow };

// A 16 x 16 picture drawn in code, for the run buttons and "Choose".
QIcon drawGlyph(Glyph g);

// A flat button with a caption that takes no keyboard focus.
QToolButton* flatButton(const char* name, const QString& caption, QWidget* parent);
// A flat 23 x 22 button showing only a glyph.
QToolButton* pictureButton(const char* name, Glyph g, QWidget* parent);

// A command's tooltip and, when it has one, its shortcut (shown in the tooltip), for the control or action
// of that objectName in `window`.
struct CommandTip {
    const char* name;
    const char* tip;
    QKeySequence shortcut = {};
};
void applyCommandTips(QWidget* window, std::initializer_list<CommandTip> tips);

// Draws the texts once out of sight, so that the fonts of their scripts are loaded and their glyphs drawn
// before a list first shows them: the first keystroke that reveals names in another script would otherwise
// wait for the font files.
void preloadGlyphs(const QFont& font, const QStringList& texts);

// The busy cursor while the window works without returning to its events (reading a large word file,
// writing a search's journal); restored when it goes out of scope.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

template <class W>
W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
