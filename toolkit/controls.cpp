// Element kinds over Qt widgets.
#include "toolkit/controls.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <optional>

#include "base/code_page.h"
#include "base/path_look.h"
#include "toolkit/accessibility.h"
#include "toolkit/application.h"
#include "toolkit/qt_text.h"

namespace {

QColor PaletteColor(TColor color)
{
    const QPalette palette = QApplication::palette();
    return color == clWindow ? palette.color(QPalette::Active, QPalette::Base)
                             : palette.color(QPalette::Active, QPalette::Button);
}

// Return or Enter, from the main keys or the keypad, with no other modifier.
bool IsEnterKey(const QKeyEvent* event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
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

void TEdit::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool pick = (event->key() == Qt::Key_F4 && modifiers == Qt::NoModifier) ||
                      (event->key() == Qt::Key_Down && modifiers == Qt::AltModifier);
    QAbstractButton* button = pick ? picker_.data() : IsEnterKey(event) ? enterButton_.data() : nullptr;
    if (!button) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!button->isEnabled()) return;
    if (button == enterButton_) button->setFocus(Qt::OtherFocusReason);
    button->click();
}

namespace {

// The one local path a drag carries, as the file system's bytes: the URL's percent
// escapes undone byte for byte, so a name that is not UTF-8 stays the file's name.
std::optional<std::string> DraggedPath(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1) return std::nullopt;
    const QUrl url = data->urls().first();
    if (!url.isLocalFile()) return std::nullopt;
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    std::string path(bytes.constData(), size_t(bytes.size()));
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Takes the drag events of an area and asks the handler about the element under the cursor.
// Entering and moving are judged by the drag's data alone; what a dropped path names is
// looked at off the window's thread, and the path lands when that has answered.
class PathDropFilter : public QObject {
public:
    PathDropFilter(QWidget* area, TPathDrop handler) : QObject(area), area_(area), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (object != area_ || (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
            return false;
        auto* drag = static_cast<QDropEvent*>(event);
        const auto path = DraggedPath(drag->mimeData());
        // Entering anywhere with one path is taken, so that the moves over the area
        // come here; each move and the drop are judged by the element under the cursor.
        if (type == QEvent::DragEnter && path) {
            drag->acceptProposedAction();
            return true;
        }
        QWidget* target = area_->childAt(drag->position().toPoint());
        // Asked as for a file: a file goes wherever anything goes.
        if (!path || !target || !handler_(target, *path, false, false)) {
            drag->ignore();
            return true;
        }
        if (type == QEvent::DragMove) {
            drag->acceptProposedAction();
            return true;
        }
        const PathLook look(*path);
        if (const auto kind = look.Answer(QuickLook())) {
            // Answered at once: a folder where only a file goes is refused.
            const bool folder = *kind == PathLook::Kind::Folder;
            if (!handler_(target, *path, folder, false)) {
                drag->ignore();
                return true;
            }
            drag->acceptProposedAction();
            Land(target, *path, folder);
            return true;
        }
        drag->acceptProposedAction();
        LandWhenAnswered(target, *path, look);
        return true;
    }

private:
    void Land(QWidget* target, const std::string& path, bool folder)
    {
        delete landing_; // a path dropped since replaces one that waited for its look-up
        Dispatch([&] { handler_(target, path, folder, true); });
    }

    // Looked at each frame until the stat answers; after kPatientLook the name alone
    // decides (a file), as it does for the path the program is started with.
    void LandWhenAnswered(QWidget* target, const std::string& path, const PathLook& look)
    {
        delete landing_;
        auto* timer = new QTimer(this);
        landing_ = timer;
        QElapsedTimer waited;
        waited.start();
        QObject::connect(timer, &QTimer::timeout, this, [this, timer, waited, look, path, to = QPointer(target)] {
            const auto kind = look.Answer();
            if (!kind && waited.elapsed() < kPatientLook.count()) return;
            timer->stop();
            timer->deleteLater();
            landing_ = nullptr;
            if (to) Land(to, path, kind == PathLook::Kind::Folder);
        });
        timer->start(kFrameMs);
    }

    QWidget* area_;
    TPathDrop handler_;
    QPointer<QTimer> landing_; // a dropped path that waits for its look-up
};

} // namespace

void AcceptPathDrops(QWidget* area, TPathDrop handler)
{
    area->setAcceptDrops(true);
    area->installEventFilter(new PathDropFilter(area, std::move(handler)));
}

std::string TEdit::Text() const
{
    if (hasPending_) return pending_;
    const QString shown = text();
    // A name that is not UTF-8 is shown readably and given back as its own bytes, as long
    // as the box still shows it.
    if (!exact_.empty() && shown == exactShown_) return exact_;
    return shown.toStdString();
}

void TEdit::Show(const std::string& text)
{
    if (IsValidUtf8(text)) {
        exact_.clear();
        setText(ToQString(text));
    } else {
        exact_ = text;
        exactShown_ = ToQString(ReadableText(text));
        setText(exactShown_);
    }
    lastShown_.start();
}

void TEdit::SetText(const std::string& text)
{
    if (!isReadOnly() || !isVisible() || !lastShown_.isValid() || lastShown_.elapsed() >= kFrameMs) {
        hasPending_ = false;
        Show(text);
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
    Show(pending_);
}

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    setTabChangesFocus(true); // Tab moves on, as from every other element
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

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent)
{
    for (auto [keys, step] : {std::pair{QKeyCombination(Qt::ControlModifier, Qt::Key_PageDown), 1},
                              std::pair{QKeyCombination(Qt::ControlModifier, Qt::Key_PageUp), -1}}) {
        auto* shortcut = new QShortcut(QKeySequence(keys), this); // while its window is active
        connect(shortcut, &QShortcut::activated, this, [this, step = step] { Turn(step); });
    }
    connect(this, &QTabWidget::currentChanged, this, [this] {
        for (QObject* named : {static_cast<QObject*>(this), static_cast<QObject*>(tabBar())}) {
            QAccessibleEvent renamed(named, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&renamed);
        }
    });
}

void TPageControl::Turn(int step)
{
    if (count() < 2) return;
    setCurrentIndex((currentIndex() + step + count()) % count());
    // With the focus on a page it goes to the new one and a screen reader hears that;
    // from elsewhere (the journal, the status line) nothing would be heard.
    if (!isAncestorOf(QApplication::focusWidget())) Announce(this, tabText(currentIndex()).toStdString());
}

TTabSheet::TTabSheet(TPageControl* owner, const std::string& caption) : QWidget(owner)
{
    owner->addTab(this, ToQString(caption));
}

void TTabSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    static const char kFormTop[] = "formTop"; // where the form put it, kept at the first resize
    for (QObject* object : children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow()) continue;
        if (!child->property(kFormTop).isValid()) child->setProperty(kFormTop, child->y());
        const int top = std::max(0, std::min(child->property(kFormTop).toInt(), height() - child->height()));
        if (top != child->y()) child->move(child->x(), top);
    }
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

void TBitBtn::keyPressEvent(QKeyEvent* event)
{
    if (IsEnterKey(event)) {
        if (isEnabled()) click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

bool TBitBtn::focusNextPrevChild(bool next)
{
    // Disabling a widget that has the focus asks it for the next one.
    if (!isEnabled() && window()->focusWidget() == this) return true;
    return QPushButton::focusNextPrevChild(next);
}

void TBitBtn::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // The window may have been activated again while it could not take the focus.
    if (event->type() == QEvent::EnabledChange && isEnabled() && window()->focusWidget() == this && !hasFocus() &&
        window()->isActiveWindow())
        setFocus(Qt::OtherFocusReason);
}

bool TRadioButton::MakeTheSelectedTheTabStop()
{
    const QList<QAbstractButton*> group =
        this->group() ? this->group()->buttons()
                      : parentWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
    QList<QAbstractButton*> options;
    for (QAbstractButton* button : group)
        if (qobject_cast<QRadioButton*>(button)) options.push_back(button);
    const bool anySelected = std::any_of(options.begin(), options.end(), [](auto* b) { return b->isChecked(); });
    for (QAbstractButton* button : options) {
        const bool stop = button->isChecked() || !anySelected;
        button->setFocusPolicy(stop ? Qt::FocusPolicy(button->focusPolicy() | Qt::TabFocus)
                                    : Qt::FocusPolicy(button->focusPolicy() & ~Qt::TabFocus));
    }
    return anySelected;
}

void TRadioButton::focusInEvent(QFocusEvent* event)
{
    QRadioButton::focusInEvent(event); // Qt makes the focused button the Tab stop
    const bool anySelected = MakeTheSelectedTheTabStop();
    // Reached by Tab while another is selected (a stop made before that one was): on.
    const bool tab = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    if (tab && anySelected && !isChecked()) focusNextPrevChild(event->reason() == Qt::TabFocusReason);
}

TRadioButton::TRadioButton(QWidget* parent, const std::string& caption) : QRadioButton(ToQString(caption), parent)
{
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (on) MakeTheSelectedTheTabStop();
        if (on && OnClick) Dispatch(OnClick);
    });
    // Made after a selected one, it is no tab stop from the start: reached by Tab and
    // passed on, it would take the focus for a moment, and a screen reader would say so.
    MakeTheSelectedTheTabStop();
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
        auto* item = new TRadioButton(this, items[i]);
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

namespace {

class AccessibleBar : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleBar(TProgressBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface*>(this)
                                                   : QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text what) const override
    {
        if (what == QAccessible::Value) return QString::number(Shown()) + QLatin1Char('%');
        return QAccessibleWidget::text(what);
    }
    QVariant currentValue() const override { return Shown(); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    int Shown() const { return std::clamp(static_cast<TProgressBar*>(widget())->Position(), 0, 100); }
};

QAccessibleInterface* AccessibleBarFactory(const QString&, QObject* object)
{
    if (auto* bar = dynamic_cast<TProgressBar*>(object)) return new AccessibleBar(bar);
    return nullptr;
}

} // namespace

TProgressBar::TProgressBar(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    static const bool accessible = (QAccessible::installFactory(AccessibleBarFactory), true);
    (void)accessible;
}

void TProgressBar::SetPosition(int position)
{
    if (position == position_) return;
    position_ = position;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, std::clamp(position, 0, 100));
        QAccessible::updateAccessibility(&changed);
    }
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
    // The frame as strips one pixel of the layout wide, not as lines: at a scale factor
    // such as 1.25 a line at the top edge fell into the row of device pixels above the
    // bar, outside what it may paint, while a strip always covers at least one row.
    const int w = all.width(), h = all.height();
    painter.fillRect(QRect(0, 0, w, 1), colors.color(QPalette::Dark));
    painter.fillRect(QRect(0, 0, 1, h), colors.color(QPalette::Dark));
    painter.fillRect(QRect(0, h - 1, w, 1), colors.color(QPalette::Light));
    painter.fillRect(QRect(w - 1, 0, 1, h), colors.color(QPalette::Light));
    const int shown = position_ < 0 ? 0 : position_ > 100 ? 100 : position_;
    const QRect inside = all.adjusted(2, 2, -2, -2);
    const int filled = inside.width() * shown / 100;
    if (filled > 0)
        painter.fillRect(QRect(inside.left(), inside.top(), filled, inside.height()),
                         colors.color(QPalette::Highlight));
}
