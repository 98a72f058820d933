// The pages keep every element whole when a style leaves them less room than the form was
// laid out for (Adwaita's taller tab bar cut off the bottom of the page's button).
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <memory>

#include "support/window_fixture.h"

namespace {

// Every element of both pages, as (page, element) whose rectangle leaves its page.
std::vector<std::string> CutOff(TForm1& form)
{
    std::vector<std::string> cut;
    for (QWidget* page : {static_cast<QWidget*>(form.TabSheet1), static_cast<QWidget*>(form.TabSheet2)}) {
        form.PageControl1->setCurrentWidget(page);
        QApplication::processEvents();
        for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!page->rect().contains(child->geometry()))
                cut.push_back(child->objectName().toStdString() + " " + std::to_string(child->geometry().bottom()) +
                              " of " + std::to_string(page->height()));
    }
    return cut;
}

} // namespace

TEST_F(WindowTest, EveryElementOfAPageIsWholeAsLaidOut) { EXPECT_EQ(CutOff(*form), std::vector<std::string>()); }

TEST(PageFit, EveryElementOfAPageIsWholeUnderAdwaitaDark)
{
    if (!QStyleFactory::keys().contains(QStringLiteral("Adwaita-Dark"), Qt::CaseInsensitive))
        GTEST_SKIP() << "no Adwaita style here (adwaita-qt6)";
    std::unique_ptr<QStyle> dark(QStyleFactory::create(QStringLiteral("adwaita-dark")));
    ASSERT_TRUE(dark);
    TForm1 form;
    form.setStyle(dark.get());
    for (QWidget* child : form.findChildren<QWidget*>()) child->setStyle(dark.get());
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(CutOff(form), std::vector<std::string>());
    // Adwaita's tab bar is the taller: the page's button moved up to end at its edge.
    EXPECT_LT(form.BitBtn1->y(), 144);
    form.hide();
}
