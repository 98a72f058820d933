// The window's element kinds over Qt widgets, with the properties the window uses.
// Texts cross into Qt here only: on our side they are UTF-8 byte strings.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

using TNotifyEvent = std::function<void()>;

enum TColor { clWindow, clBtnFace };

// One file or folder dragged from a file manager onto the area (a page): the handler is
// called with the element under the cursor, the local path (the file's own bytes) and
// whether it is a folder, first to ask (drop false: true accepts, and the cursor shows
// it), then to act (drop true). While the drag moves it is asked by the drag's data
// alone, as for a file; at the drop, once the path's look-up off the window's thread has
// answered (at once, or later: the window answers meanwhile; not within kPatientLook: a
// file). The elements themselves must not take drops.
using TPathDrop = std::function<bool(QWidget* target, const std::string& path, bool folder, bool drop)>;
void AcceptPathDrops(QWidget* area, TPathDrop handler);

// The form: the program's window (screen readers see it as a frame).
class TForm : public QWidget {
public:
    TForm() = default;
};

// Places a control the way the form designer does: left, top, width, height in pixels.
void SetBounds(QWidget* control, int left, int top, int width, int height);
// The font of the form (sans serif with Cyrillic, character height in pixels).
QFont FormFont(int pixelHeight, bool bold = false);
// Background colour of an input box.
void SetColor(QWidget* control, TColor color);

// Hint text that shows as a tooltip only while ShowHint is on.
class THintHolder {
public:
    explicit THintHolder(QWidget* owner) : owner_(owner) {}
    const std::string& Hint() const { return hint_; }
    bool ShowHint() const { return showHint_; }
    void SetHint(const std::string& hint);
    void SetShowHint(bool show);

private:
    void Apply();
    QWidget* owner_;
    std::string hint_;
    bool showHint_ = false;
};

// A read-only box (the status line) shows at most one new text per frame: a folder
// run sets it for every file, and laying out a text costs more than digesting a small
// file. Text() always gives the newest text; the box shows it within a frame.
// A text that is not UTF-8 (a file name in another code page) is shown read as
// Windows-1251 and Text() gives its own bytes back until the box is edited.
// Keys that leave the form as it is: F4 and Alt+Down press the box's picker (as a combo
// box opens its list), Enter or keypad Enter presses its page's command button, which
// takes the focus as a click would.
class TEdit : public QLineEdit, public THintHolder {
public:
    explicit TEdit(QWidget* parent);
    std::string Text() const;
    void SetText(const std::string& text);
    void SetPicker(QAbstractButton* picker) { picker_ = picker; }
    void SetEnterButton(QAbstractButton* button) { enterButton_ = button; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowPending();
    void Show(const std::string& text);

    std::string exact_;  // the bytes of a shown text that is not UTF-8
    QString exactShown_; // how it is shown
    std::string pending_;
    bool hasPending_ = false;
    QElapsedTimer lastShown_;
    QPointer<QAbstractButton> picker_;
    QPointer<QAbstractButton> enterButton_;
};

// The journal. Lines added during long work are gathered and put into the view once
// per frame (one insert and one scroll instead of one per line); every reading of the
// lines includes those still gathered. Added lines are kept up to kLinesPerBlock to a
// paragraph, parted by line separators (U+2028): the text document's cost is per
// paragraph (about 3 us and 190 bytes each), so a million remarks stay cheap, while
// the view, the reading of the lines and the clipboard see ordinary lines.
class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(QWidget* parent);
    // The lines as the journal holds them: a final line break starts no new line.
    std::vector<std::string> Lines() const;
    int LineCount() const;
    void Clear();
    void Add(const std::string& line);
    void SetText(const std::string& text);
    // Puts the gathered lines into the view now (the end of a run: the time it shows
    // covers them).
    void Flush() const;

private:
    // The text is empty or ends with a line break.
    bool EndsAtLineStart() const;

    static constexpr int kLinesPerBlock = 64;

    mutable QString pending_;
    mutable int linesInBlock_ = 0; // added lines in the paragraph that pending_ ends
};

class TLabel : public QLabel {
public:
    TLabel(QWidget* parent, const std::string& caption);
};

class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* parent);
};

// Ctrl+PgDn and Ctrl+PgUp turn to the next and the previous page from anywhere in its
// window, round the end as Ctrl+Tab does; with the focus outside the pages, the new
// page's name is announced. Screen readers hear it and its tab bar named after the
// current page.
class TPageControl : public QTabWidget {
public:
    explicit TPageControl(QWidget* parent);

private:
    void Turn(int step);
};

// A page keeps its elements whole: a style with a taller tab bar (Adwaita's) leaves it
// less room than the form was laid out for, and an element that would reach past its
// bottom edge moves up until it ends there (back to its place when there is room).
class TTabSheet : public QWidget {
public:
    TTabSheet(TPageControl* owner, const std::string& caption);

protected:
    void resizeEvent(QResizeEvent* event) override;
};

class TSpeedButton : public QToolButton {
public:
    explicit TSpeedButton(QWidget* parent);
    TNotifyEvent OnClick;
};

// Enter and Return, on the keypad too, press it as Space does.
// Disabled while it has the focus (its command runs), it keeps the focus instead of
// passing it on, so that a screen reader's focus does not wander to the next element
// and back; keys go to its page meanwhile (Tab moves on). Enabled again, it has it.
class TBitBtn : public QPushButton {
public:
    TBitBtn(QWidget* parent, const std::string& caption);
    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;
};

// OnClick runs when the button changes from not selected to selected, by the user or by code.
// Tab reaches the selected button of an option group only (Qt's own rule is the button
// that had the focus last).
class TRadioButton : public QRadioButton {
public:
    TRadioButton(QWidget* parent, const std::string& caption);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
    TNotifyEvent OnClick;

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    bool MakeTheSelectedTheTabStop(); // false when none of the group is selected
};

class TCheckBox : public QCheckBox {
public:
    TCheckBox(QWidget* parent, const std::string& caption);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool checked) { setChecked(checked); }
};

class TRadioGroup : public QGroupBox {
public:
    TRadioGroup(QWidget* parent, const std::string& caption, const std::vector<std::string>& items, int columns);
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const { return items_[size_t(index)]; }

private:
    std::vector<QRadioButton*> items_;
};

// A smooth bar, range 0 to 100. QProgressBar repaints synchronously on every visible
// change and its styled drawing is costly; this one only asks for an update (painted
// when events next run) and draws a flat bar in a sunken frame.
// Screen readers see it as a progress bar with its value (an accessible interface of
// its own, installed with the first bar).
class TProgressBar : public QWidget {
public:
    explicit TProgressBar(QWidget* parent);
    int Position() const { return position_; }
    // Positions outside 0 to 100 are kept but drawn as empty or full.
    void SetPosition(int position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int position_ = 0;
    bool updatePending_ = false;
};
