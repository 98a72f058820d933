// Element kinds over Qt widgets.
#include "toolkit/controls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "toolkit/application.h"
#include "toolkit/qt_text.h"

namespace {

QColor PaletteColor(TColor color)
{
    const QPalette palette = QApplication::palette();
    return color == clWindow ? palette.color(QPalette::Active, QPalette::Base)
                             : palette.color(QPalette::Active, QPalette::Button);
}

void BindClick(QAbstractButton* button, TNotifyEvent& handler)
{
    QObject::connect(button, &QAbstractButton::clicked, button, [&handler] {
        if (handler) Dispatch(handler);
    });
}

} // namespace

void SetBounds(QWidget* control, int left, int top, int width, int height)
{
    control->setGeometry(left, top, width, height);
}

QFont FormFont(int pixelHeight, bool bold)
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    // The layout was drawn for a narrower face than the sans serifs of Linux desktops;
    // a slight condensing keeps every caption inside its box at the same height.
    font.setStretch(90);
    return font;
}

void SetColor(QWidget* control, TColor color)
{
    QPalette palette = control->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, PaletteColor(color));
    control->setPalette(palette);
}

void THintHolder::SetHint(const std::string& hint)
{
    hint_ = hint;
    Apply();
}

void THintHolder::SetShowHint(bool show)
{
    showHint_ = show;
    Apply();
}

void THintHolder::Apply() { owner_->setToolTip(showHint_ ? ToQString(hint_) : QString()); }

TEdit::TEdit(QWidget* parent) : QLineEdit(parent), THintHolder(this) { SetColor(this, clWindow); }

std::string TEdit::Text() const { return hasPending_ ? pending_ : text().toStdString(); }

void TEdit::SetText(const std::string& text)
{
    if (!isReadOnly() || !isVisible() || !lastShown_.isValid() || lastShown_.elapsed() >= kFrameMs) {
        hasPending_ = false;
        setText(ToQString(text));
        lastShown_.start();
        return;
    }
    pending_ = text;
    if (!hasPending_) {
        hasPending_ = true;
        QTimer::singleShot(kFrameMs - int(lastShown_.elapsed()), this, [this] { ShowPending(); });
    }
}

void TEdit::ShowPending()
{
    if (!hasPending_) return;
    hasPending_ = false;
    setText(ToQString(pending_));
    lastShown_.start();
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

std::vector<std::string> TMemo::Lines() const
{
    Flush();
    std::vector<std::string> lines;
    const std::string text = toPlainText().toStdString(); // line separators read as line breaks
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool TMemo::EndsAtLineStart() const { return document()->lastBlock().text().isEmpty(); }

int TMemo::LineCount() const
{
    Flush();
    // Every line break ends a line; a last line without one counts too.
    int lines = document()->blockCount() - (EndsAtLineStart() ? 1 : 0);
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += int(block.text().count(QChar::LineSeparator));
    return lines;
}

void TMemo::Clear()
{
    pending_.clear();
    clear();
}

void TMemo::SetText(const std::string& text)
{
    pending_.clear();
    setPlainText(ToQString(text));
}

void TMemo::Add(const std::string& line)
{
    if (pending_.isEmpty()) {
        linesInBlock_ = 0;
        if (!EndsAtLineStart()) pending_ += QLatin1Char('\n');
        QTimer::singleShot(kFrameMs, this, [this] { Flush(); });
    }
    pending_ += ToQString(line);
    if (++linesInBlock_ == kLinesPerBlock) {
        pending_ += QLatin1Char('\n');
        linesInBlock_ = 0;
    } else {
        pending_ += QChar(QChar::LineSeparator);
    }
}

void TMemo::Flush() const
{
    if (pending_.isEmpty()) return;
    if (pending_.back() == QChar(QChar::LineSeparator)) pending_.back() = QLatin1Char('\n');
    auto* self = const_cast<TMemo*>(this);
    QTextCursor cursor(self->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(pending_);
    pending_.clear();
    self->verticalScrollBar()->setValue(self->verticalScrollBar()->maximum());
}

TLabel::TLabel(QWidget* parent, const std::string& caption) : QLabel(ToQString(caption), parent) {}

TPanel::TPanel(QWidget* parent) : QFrame(parent) { setFrameStyle(QFrame::Panel | QFrame::Sunken); }

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent) {}

TTabSheet::TTabSheet(TPageControl* owner, const std::string& caption) : QWidget(owner)
{
    owner->addTab(this, ToQString(caption));
}

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent)
{
    setText(QStringLiteral("..."));
    setFocusPolicy(Qt::NoFocus);
    setFont(FormFont(17, true));
    BindClick(this, OnClick);
}

TBitBtn::TBitBtn(QWidget* parent, const std::string& caption) : QPushButton(ToQString(caption), parent)
{
    BindClick(this, OnClick);
}

TRadioButton::TRadioButton(QWidget* parent, const std::string& caption) : QRadioButton(ToQString(caption), parent)
{
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (on && OnClick) Dispatch(OnClick);
    });
}

TCheckBox::TCheckBox(QWidget* parent, const std::string& caption) : QCheckBox(ToQString(caption), parent) {}

TRadioGroup::TRadioGroup(QWidget* parent, const std::string& caption, const std::vector<std::string>& items,
                         int columns)
    : QGroupBox(ToQString(caption), parent)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 2, 8, 4);
    auto* group = new QButtonGroup(this);
    for (size_t i = 0; i < items.size(); ++i) {
        auto* item = new QRadioButton(ToQString(items[i]), this);
        group->addButton(item, int(i));
        layout->addWidget(item, int(i) / columns, int(i) % columns);
        items_.push_back(item);
    }
}

int TRadioGroup::ItemIndex() const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->isChecked()) return int(i);
    return -1;
}

void TRadioGroup::SetItemIndex(int index)
{
    if (index >= 0 && index < int(items_.size())) items_[size_t(index)]->setChecked(true);
}

TProgressBar::TProgressBar(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TProgressBar::SetPosition(int position)
{
    if (position == position_) return;
    position_ = position;
    // One request until it is painted: a run of small files moves the bar from 0 to 100
    // and back for every file, and each request costs more than the file's digest.
    if (updatePending_ || !isVisible()) return;
    updatePending_ = true;
    update();
}

void TProgressBar::paintEvent(QPaintEvent*)
{
    updatePending_ = false;
    QPainter painter(this);
    const QPalette& colors = palette();
    const QRect all = rect();
    painter.fillRect(all, colors.color(QPalette::Button));
    painter.setPen(colors.color(QPalette::Dark));
    painter.drawLine(all.topLeft(), all.topRight());
    painter.drawLine(all.topLeft(), all.bottomLeft());
    painter.setPen(colors.color(QPalette::Light));
    painter.drawLine(all.bottomLeft(), all.bottomRight());
    painter.drawLine(all.topRight(), all.bottomRight());
    const int shown = position_ < 0 ? 0 : position_ > 100 ? 100 : position_;
    const QRect inside = all.adjusted(2, 2, -2, -2);
    const int filled = inside.width() * shown / 100;
    if (filled > 0)
        painter.fillRect(QRect(inside.left(), inside.top(), filled, inside.height()),
                         colors.color(QPalette::Highlight));
}
