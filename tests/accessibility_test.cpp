// What screen readers are told: the roles, names and states of the window's elements,
// one focused object at a time, the dialogs' names, and a command's outcome announced
// while the focus stays on the pressed button.
#include <QAccessible>
#include <QApplication>
#include <QFileDialog>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include "support/temp_tree.h"
#include "support/window_fixture.h"
#include "toolkit/application.h"

#ifdef MD5Z_PLATFORM_ACCESSIBILITY
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#endif

namespace {

QAccessibleInterface* View(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

std::string Name(QAccessibleInterface* view) { return view->text(QAccessible::Name).toStdString(); }

class Accessibility : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
};

TEST_F(Accessibility, RolesNamesAndStatesOfTheWindowAndItsPages)
{
    TForm1& f = *form;
    EXPECT_EQ(View(&f)->role(), QAccessible::Window); // a frame, not a filler
    EXPECT_EQ(Name(View(&f)), " MD5 - Zolvane");

    QAccessibleInterface* pages = View(f.PageControl1);
    QAccessibleInterface* tabs = View(f.PageControl1->tabBar());
    EXPECT_EQ(pages->role(), QAccessible::Grouping);
    EXPECT_FALSE(pages->state().focusable); // its tab bar is the tab stop
    EXPECT_EQ(tabs->role(), QAccessible::PageTabList);
    ASSERT_GE(tabs->childCount(), 2);
    EXPECT_EQ(tabs->child(0)->role(), QAccessible::PageTab);
    EXPECT_EQ(Name(tabs->child(0)), "Расчёт md5-суммы");
    EXPECT_EQ(Name(tabs->child(1)), "Проверка");
    EXPECT_EQ(tabs->indexOfChild(tabs->child(1)), 1);
    EXPECT_EQ(tabs->child(1)->parent(), tabs);
    for (auto [index, caption] : {std::pair{1, "Проверка"}, std::pair{0, "Расчёт md5-суммы"}}) {
        f.PageControl1->setCurrentIndex(index);
        EXPECT_EQ(Name(pages), caption);
        EXPECT_EQ(Name(tabs), caption);
        EXPECT_TRUE(tabs->child(index)->state().selected);
        EXPECT_FALSE(tabs->child(1 - index)->state().selected);
    }

    // The status line is read only and not editable; the boxes the user types into are
    // editable; all of them give their text.
    f.Edit_Info->SetText("Время обработки: 0,25 с.");
    f.Edit1->SetText("/tmp/a.txt");
    QTest::qWait(2 * kFrameMs); // the status line shows a new text within a frame
    struct Row {
        TEdit* box;
        bool readOnly;
    };
    for (const Row& row : {Row{f.Edit_Info, true}, Row{f.Edit_CalcMD5, false}, Row{f.Edit1, false}}) {
        QAccessibleInterface* box = View(row.box);
        const std::string which = row.box->objectName().toStdString();
        EXPECT_EQ(box->role(), QAccessible::EditableText) << which;
        EXPECT_EQ(box->state().readOnly, row.readOnly) << which;
        EXPECT_EQ(box->state().editable, !row.readOnly) << which;
        ASSERT_TRUE(box->textInterface()) << which;
        EXPECT_EQ(box->textInterface()->text(0, box->textInterface()->characterCount()), row.box->text()) << which;
    }
    QAccessibleTextInterface* status = View(f.Edit_Info)->textInterface();
    EXPECT_EQ(status->text(0, 5).toStdString(), "Время");
    EXPECT_TRUE(status->characterRect(0).isValid());
}

// The views in the window's accessible tree that say they are focused.
void CollectFocused(QAccessibleInterface* view, std::vector<QAccessibleInterface*>& focused)
{
    if (view->state().focused) focused.push_back(view);
    for (int i = 0; i < view->childCount(); ++i)
        if (QAccessibleInterface* child = view->child(i)) CollectFocused(child, focused);
}

TEST_F(Accessibility, OneObjectIsFocusedAtATime)
{
    TForm1& f = *form;
    QTabBar* bar = f.PageControl1->tabBar();
    struct Row {
        QWidget* focus;
        QAccessibleInterface* focused; // the one view that says so
    };
    const Row rows[] = {
        {f.Edit_Info, View(f.Edit_Info)}, {f.Edit1, View(f.Edit1)},
        {f.BitBtn1, View(f.BitBtn1)},     {bar, View(bar)->child(0)}, // the current page's tab, not the bar as well
        {f.Memo1, View(f.Memo1)},
    };
    for (const Row& row : rows) {
        row.focus->setFocus();
        ASSERT_TRUE(row.focus->hasFocus()) << row.focus->objectName().toStdString();
        std::vector<QAccessibleInterface*> focused;
        CollectFocused(View(&f), focused);
        EXPECT_EQ(focused, std::vector<QAccessibleInterface*>{row.focused}) << row.focus->objectName().toStdString();
    }
    bar->setFocus();
    f.PageControl1->setCurrentIndex(1);
    std::vector<QAccessibleInterface*> focused;
    CollectFocused(View(&f), focused);
    EXPECT_EQ(focused, std::vector<QAccessibleInterface*>{View(bar)->child(1)});
}

TEST_F(Accessibility, TheDialogsAreNamedAfterTheWindowAndTheirPurpose)
{
    TForm1& f = *form;
    f.RadioButton2->click(); // the folder picker active
    struct Row {
        TSpeedButton* picker;
        const char* name;
    };
    const Row rows[] = {
        {f.SpeedButton1, "MD5 - Zolvane: выбор файла для расчёта"},
        {f.SpeedButton2, "MD5 - Zolvane: Выберите папку"},
        {f.SpeedButton3, "MD5 - Zolvane: выбор md5-файла для проверки"},
        {f.SpeedButton4, "MD5 - Zolvane: выбор файла для проверки"},
    };
    for (const Row& row : rows) {
        std::string name;
        QAccessible::Role role = QAccessible::NoRole;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            name = Name(View(dialog));
            role = View(dialog)->role();
            dialog->reject();
        });
        row.picker->setEnabled(true); // only the click is wanted, whatever the option
        row.picker->click();
        EXPECT_EQ(name, row.name);
        EXPECT_EQ(role, QAccessible::Dialog) << row.name;
    }
}

// Qt sends accessibility events only while its platform accessibility is active, as a
// screen reader makes it on the desktop; offscreen, only Qt's private platform API does
// (as Qt's own tests do). False when that is not at hand.
bool SwitchPlatformAccessibility(bool on)
{
#ifdef MD5Z_PLATFORM_ACCESSIBILITY
    QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration();
    if (!platform || !platform->accessibility()) return false;
    platform->accessibility()->setActive(on);
    return QAccessible::isActive() == on;
#else
    (void)on;
    return false;
#endif
}

// What reaches the accessibility layer while it is active (as with a screen reader).
class Heard {
public:
    struct Event {
        QAccessible::Event type;
        QObject* object;  // not to be used after the event: it may be gone (a message box)
        QWidget* window;  // the object's window, if it is a widget
        std::string name; // of a notification, as it was when sent
        bool notice;      // a notification's event
    };

    Heard()
    {
        events_.clear();
        QAccessible::installUpdateHandler(&Heard::Take);
        active_ = SwitchPlatformAccessibility(true);
    }
    ~Heard()
    {
        if (active_) SwitchPlatformAccessibility(false);
        QAccessible::installUpdateHandler(nullptr);
    }
    bool Active() const { return active_; }
    const std::vector<Event>& Events() const { return events_; }
    // The names of the notifications shown.
    std::vector<std::string> Announced() const
    {
        std::vector<std::string> names;
        for (const Event& e : events_)
            if (e.type == QAccessible::ObjectShow && e.notice) names.push_back(e.name);
        return names;
    }
    // The objects that took the focus, in order.
    std::vector<QObject*> Focused() const
    {
        std::vector<QObject*> objects;
        for (const Event& e : events_)
            if (e.type == QAccessible::Focus) objects.push_back(e.object);
        return objects;
    }
    void Clear() { events_.clear(); }

private:
    static void Take(QAccessibleEvent* event)
    {
        if (event->type() == QAccessible::ObjectDestroyed) return; // half gone already
        QAccessibleInterface* view = event->accessibleInterface();
        const bool notice = view && view->role() == QAccessible::Notification;
        auto* widget = qobject_cast<QWidget*>(event->object());
        events_.push_back({event->type(), event->object(), widget ? widget->window() : nullptr,
                           notice ? Name(view) : std::string(), notice});
    }
    static inline std::vector<Event> events_;
    bool active_ = false;
};

TEST_F(Accessibility, ACommandsOutcomeIsAnnouncedAndTheFocusStaysOnThePressedButton)
{
    TForm1& f = *form;
    TempTree tree;
    tree.Write("abc.txt", "abc");
    const std::string digest = Md5sumOf(tree / "abc.txt");
    Heard heard;
    if (!heard.Active())
        GTEST_SKIP() << "Qt's accessibility cannot be switched on here: the test needs "
                        "Qt's private platform header (package qt6-base-private-dev)";

    // Space on the button: the focus never leaves it, and the digest and the time are heard.
    f.Edit1->SetText(tree / "abc.txt");
    f.BitBtn1->setFocus();
    heard.Clear();
    EXPECT_TRUE(AnswerBoxes([&] { QTest::keyClick(f.BitBtn1, Qt::Key_Space); }).empty());
    for (QObject* object : heard.Focused()) EXPECT_EQ(object, f.BitBtn1);
    ASSERT_EQ(heard.Announced().size(), 1u);
    EXPECT_EQ(heard.Announced()[0], digest + ". " + f.Edit_Info->Text());
    EXPECT_EQ(f.Edit_Info->Text().rfind("Время обработки: ", 0), 0u) << f.Edit_Info->Text();
    EXPECT_EQ(f.focusWidget(), f.BitBtn1);

    // The same outcome again is heard again.
    heard.Clear();
    EXPECT_TRUE(AnswerBoxes([&] { QTest::keyClick(f.BitBtn1, Qt::Key_Space); }).empty());
    EXPECT_EQ(heard.Announced().size(), 1u);

    // Enter in the box with a list to write: the pointer; the button has the focus.
    f.CheckBox1->SetChecked(true);
    f.Edit1->setFocus();
    heard.Clear();
    EXPECT_TRUE(AnswerBoxes([&] { QTest::keyClick(f.Edit1, Qt::Key_Return); }).empty());
    ASSERT_EQ(heard.Announced().size(), 1u);
    EXPECT_EQ(heard.Announced()[0], "См. файл \"Info_md5.txt\". " + f.Edit_Info->Text());
    EXPECT_EQ(f.focusWidget(), f.BitBtn1);

    // A list check ends with its message box; then the focus is back on the button, and
    // the time is heard after that.
    f.PageControl1->setCurrentIndex(1);
    f.Edit3->SetText(tree / "Info_md5.txt");
    f.BitBtn2->setFocus();
    heard.Clear();
    ExpectOneBox(AnswerBoxes([&] { QTest::keyClick(f.BitBtn2, Qt::Key_Space); }), "Всё в порядке!",
                 " Проверка файлов по md5-суммам", QMessageBox::Information);
    ASSERT_EQ(heard.Announced().size(), 1u);
    EXPECT_EQ(heard.Announced()[0], f.Edit_Info->Text());
    EXPECT_EQ(f.focusWidget(), f.BitBtn2);
    // The focus goes to no other element of the window (the box has its own), and where
    // the window is active again when the box closes, it is back before the outcome.
    const std::vector<Heard::Event>& events = heard.Events();
    const auto inWindow = [&f](const Heard::Event& e) { return e.type == QAccessible::Focus && e.window == &f; };
    for (const Heard::Event& e : events)
        if (inWindow(e)) {
            EXPECT_EQ(e.object, f.BitBtn2);
        }
    const auto shown = std::find_if(events.begin(), events.end(), [](const Heard::Event& e) {
        return e.type == QAccessible::ObjectShow && e.notice;
    });
    const auto backOnTheButton = std::find_if(events.rbegin(), events.rend(), inWindow);
    if (backOnTheButton != events.rend()) {
        EXPECT_LT(events.rend() - backOnTheButton - 1, shown - events.begin());
    }

    // A command that stops at its input check announces nothing and hides the last outcome.
    f.Edit3->SetText("");
    heard.Clear();
    ExpectOneBox(AnswerBoxes([&] { QTest::keyClick(f.BitBtn2, Qt::Key_Space); }), "Не задан md5-файл!",
                 " Проверка файлов по md5-суммам", QMessageBox::Critical);
    EXPECT_TRUE(heard.Announced().empty());
    const auto hidden = std::find_if(events.begin(), events.end(), [](const Heard::Event& e) {
        return e.type == QAccessible::ObjectHide && e.notice;
    });
    ASSERT_NE(hidden, events.end());
    EXPECT_TRUE(View(hidden->object)->state().invisible);
    EXPECT_EQ(View(hidden->object)->parent(), View(&f)); // the window's own notice
}

TEST_F(Accessibility, TabIntoAnOptionGroupFocusesItsSelectedButtonOnly)
{
    // Once Backtab from a box touched the option next to it on its way to the selected
    // one: a screen reader heard that other option, where the focus was not.
    TForm1& f = *form;
    Heard heard;
    if (!heard.Active())
        GTEST_SKIP() << "Qt's accessibility cannot be switched on here: the test needs "
                        "Qt's private platform header (package qt6-base-private-dev)";
    struct Row {
        QWidget* page;
        TEdit* from;
        TRadioButton* selected;
    };
    for (const Row& row : {Row{f.TabSheet1, f.Edit1, f.RadioButton1}, Row{f.TabSheet2, f.Edit3, f.RadioButton3}}) {
        f.PageControl1->setCurrentWidget(row.page);
        row.from->setFocus();
        heard.Clear();
        QTest::keyClick(row.from, Qt::Key_Backtab);
        EXPECT_EQ(heard.Focused(), std::vector<QObject*>{row.selected}) << row.from->objectName().toStdString();
        EXPECT_EQ(QApplication::focusWidget(), row.selected);
    }
}

TEST_F(Accessibility, TurningThePagesFromOutsideThemIsAnnounced)
{
    TForm1& f = *form;
    Heard heard;
    if (!heard.Active())
        GTEST_SKIP() << "Qt's accessibility cannot be switched on here: the test needs "
                        "Qt's private platform header (package qt6-base-private-dev)";
    f.Memo1->setFocus();
    QTest::keyClick(f.Memo1, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(heard.Announced(), std::vector<std::string>{"Проверка"});
    // From a page the focus goes to the new page, which is heard as the focus.
    f.Edit3->setFocus();
    heard.Clear();
    QTest::keyClick(f.Edit3, Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_TRUE(heard.Announced().empty());
    EXPECT_TRUE(f.TabSheet1->isAncestorOf(QApplication::focusWidget()));
}

} // namespace
