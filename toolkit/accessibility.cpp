// Accessible views of the form, the page control, its tab bar and a read-only box, and the
// window's notice that announces outcomes.
#include "toolkit/accessibility.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QToolButton>

#include "toolkit/controls.h"
#include "toolkit/qt_text.h"

namespace {

// A window's notice of outcomes.
class Notice : public QObject {
public:
    using QObject::QObject;
    QString text;
    bool shown = false;
};

Notice* NoticeOf(const QWidget* window)
{
    for (QObject* child : window->children())
        if (auto* notice = dynamic_cast<Notice*>(child)) return notice;
    return nullptr;
}

class NoticeView : public QAccessibleObject {
public:
    explicit NoticeView(Notice* notice) : QAccessibleObject(notice) {}
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(object()->parent()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text what) const override
    {
        return what == QAccessible::Name ? static_cast<Notice*>(object())->text : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !static_cast<Notice*>(object())->shown;
        return state;
    }
    QRect rect() const override { return QRect(); } // nothing drawn, never hit
};

// The form: the program's window, a frame to screen readers (Qt's plain widget is a
// filler), with its notice after its elements.
class FormView : public QAccessibleWidget {
public:
    explicit FormView(QWidget* form) : QAccessibleWidget(form, QAccessible::Window) {}
    int childCount() const override { return QAccessibleWidget::childCount() + (NoticeOf(widget()) ? 1 : 0); }
    QAccessibleInterface* child(int index) const override
    {
        const int elements = QAccessibleWidget::childCount();
        if (index == elements) return QAccessible::queryAccessibleInterface(NoticeOf(widget()));
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child && child->object() && child->object() == NoticeOf(widget())) return QAccessibleWidget::childCount();
        return QAccessibleWidget::indexOfChild(child);
    }
};

// The page control is a group named after its current page; its tab bar is its tab stop.
class PageControlView : public QAccessibleWidget {
public:
    explicit PageControlView(QTabWidget* pages) : QAccessibleWidget(pages, QAccessible::Grouping) {}
    QString text(QAccessible::Text what) const override
    {
        const auto* pages = static_cast<QTabWidget*>(widget());
        if (what == QAccessible::Name && pages->accessibleName().isEmpty())
            return pages->tabText(pages->currentIndex());
        return QAccessibleWidget::text(what);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focusable = false;
        state.focused = false; // Qt says so of a widget whose focus proxy has the focus
        return state;
    }
};

// A plain widget that hands its focus to another (the journal's viewport): that other
// one is the focused object, not both.
class ProxiedView : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = false;
        return state;
    }
};

// One page tab. Qt's own says "focused" for the current tab whatever has the focus;
// this one only while the tab bar has it, and then the bar itself does not.
class TabView : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TabView(QTabBar* bar, int index) : bar_(bar), index_(index) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    bool isValid() const override { return bar_ && index_ < bar_->count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(bar_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text what) const override
    {
        if (!isValid()) return QString();
        if (what == QAccessible::Name) return bar_->tabText(index_);
        if (what == QAccessible::Description) return bar_->tabToolTip(index_);
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const bool current = index_ == bar_->currentIndex();
        state.focusable = bar_->focusPolicy() != Qt::NoFocus;
        state.selectable = true;
        state.selected = current;
        state.focused = current && bar_->hasFocus();
        state.disabled = !bar_->isEnabled() || !bar_->isTabEnabled(index_);
        state.invisible = !bar_->isVisible() || !bar_->isTabVisible(index_);
        return state;
    }
    QRect rect() const override
    {
        if (!isValid()) return QRect();
        const QRect tab = bar_->tabRect(index_);
        return QRect(bar_->mapToGlobal(tab.topLeft()), tab.size());
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction() && isValid()) bar_->setCurrentIndex(index_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> bar_;
    int index_;
};

// The page control's tab bar: a page tab list named after the current page, with one
// child per tab and then its scroll buttons, as Qt's own has.
class TabBarView : public QAccessibleWidget {
public:
    explicit TabBarView(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~TabBarView() override
    {
        for (QAccessible::Id id : std::as_const(tabs_)) QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return Bar()->count() + int(ScrollButtons().size()); }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0) return nullptr;
        if (index >= Bar()->count()) {
            const QList<QToolButton*> buttons = ScrollButtons();
            const qsizetype at = index - Bar()->count();
            return at < buttons.size() ? QAccessible::queryAccessibleInterface(buttons[at]) : nullptr;
        }
        if (const auto known = tabs_.constFind(index); known != tabs_.constEnd())
            return QAccessible::accessibleInterface(*known);
        auto* tab = new TabView(Bar(), index);
        tabs_.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* found = child(i);
            if (found && !found->state().invisible && found->rect().contains(x, y)) return found;
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        return Bar()->hasFocus() ? child(Bar()->currentIndex()) : nullptr;
    }
    QString text(QAccessible::Text what) const override
    {
        if (what == QAccessible::Name && Bar()->accessibleName().isEmpty())
            return Bar()->tabText(Bar()->currentIndex());
        return QAccessibleWidget::text(what);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.focused = false; // its current tab is
        return state;
    }

private:
    QTabBar* Bar() const { return static_cast<QTabBar*>(widget()); }
    QList<QToolButton*> ScrollButtons() const { return Bar()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly); }

    mutable QHash<int, QAccessible::Id> tabs_;
};

// A box the user cannot type into: its text as text, read only and not editable (Qt's
// own view of a line edit says editable whatever it is).
class ReadOnlyBoxView : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReadOnlyBoxView(QLineEdit* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::TextInterface ? static_cast<QAccessibleTextInterface*>(this)
                                                  : QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text what) const override
    {
        if (what == QAccessible::Value) return Box()->text();
        return QAccessibleWidget::text(what);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = Box()->isReadOnly();
        state.editable = !Box()->isReadOnly();
        state.selectableText = true;
        return state;
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index != 0 || !Box()->hasSelectedText()) return;
        *start = Box()->selectionStart();
        *end = *start + int(Box()->selectedText().size());
    }
    int selectionCount() const override { return Box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { Box()->deselect(); }
    void setSelection(int, int start, int end) override { Box()->setSelection(start, end - start); }
    int cursorPosition() const override { return Box()->cursorPosition(); }
    void setCursorPosition(int position) override { Box()->setCursorPosition(position); }
    QString text(int start, int end) const override { return Box()->text().mid(start, end - start); }
    int characterCount() const override { return int(Box()->text().size()); }
    QRect characterRect(int offset) const override
    {
        const QString shown = Box()->text();
        if (offset < 0 || offset >= shown.size()) return QRect();
        const QFontMetrics metrics(Box()->font());
        const QRect inside = Box()->contentsRect().marginsRemoved(Box()->textMargins());
        const QRect at(inside.left() + metrics.horizontalAdvance(shown.left(offset)),
                       inside.top() + (inside.height() - metrics.height()) / 2,
                       metrics.horizontalAdvance(shown.at(offset)), metrics.height());
        return QRect(Box()->mapToGlobal(at.topLeft()), at.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return Box()->cursorPositionAt(Box()->mapFromGlobal(point));
    }
    void scrollToSubstring(int start, int end) override
    {
        Box()->setCursorPosition(end);
        Box()->setCursorPosition(start);
    }
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = *end = offset;
        return QString();
    }

private:
    QLineEdit* Box() const { return static_cast<QLineEdit*>(widget()); }
};

QAccessibleInterface* ViewFactory(const QString&, QObject* object)
{
    if (auto* form = dynamic_cast<TForm*>(object); form && form->isWindow()) return new FormView(form);
    if (auto* notice = dynamic_cast<Notice*>(object)) return new NoticeView(notice);
    if (auto* pages = dynamic_cast<TPageControl*>(object)) return new PageControlView(pages);
    if (auto* bar = qobject_cast<QTabBar*>(object); bar && dynamic_cast<TPageControl*>(bar->parentWidget()))
        return new TabBarView(bar);
    if (auto* box = dynamic_cast<TEdit*>(object); box && box->isReadOnly()) return new ReadOnlyBoxView(box);
    if (auto* plain = qobject_cast<QWidget*>(object); plain && plain->metaObject() == &QWidget::staticMetaObject &&
                                                      plain->focusProxy() &&
                                                      dynamic_cast<TMemo*>(plain->parentWidget()))
        return new ProxiedView(plain);
    return nullptr;
}

} // namespace

void InstallAccessibleViews()
{
    static const bool installed = (QAccessible::installFactory(ViewFactory), true);
    (void)installed;
}

QString DialogName(const QWidget* owner, const std::string& purpose)
{
    // The program's window: the one the owner belongs to, through any dialog between.
    const QWidget* window = owner ? owner->window() : nullptr;
    while (window && !dynamic_cast<const TForm*>(window) && window->parentWidget())
        window = window->parentWidget()->window();
    if (!dynamic_cast<const TForm*>(window))
        for (const QWidget* shown : QApplication::topLevelWidgets())
            if (dynamic_cast<const TForm*>(shown) && shown->isVisible()) window = shown;
    const QString caption = window ? window->windowTitle().trimmed() : QString();
    return caption.isEmpty() ? ToQString(purpose) : caption + QStringLiteral(": ") + ToQString(purpose);
}

void Announce(QWidget* window, const std::string& text)
{
    if (!window) return;
    window = window->window();
    Notice* notice = NoticeOf(window);
    if (!notice) {
        notice = new Notice(window);
        QAccessibleEvent created(notice, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&created);
    }
    if (notice->shown) {
        notice->shown = false;
        QAccessibleEvent hidden(notice, QAccessible::ObjectHide);
        QAccessible::updateAccessibility(&hidden);
    }
    notice->text = ToQString(text);
    if (text.empty()) return;
    QAccessibleEvent renamed(notice, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    notice->shown = true;
    QAccessibleEvent shown(notice, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}
