// A fresh main window per test, and a way to answer the message boxes a command shows.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/path_look.h"
#include "ui/MD5Zolvane.h"

struct ShownBox {
    std::string title;
    std::string text;
    QMessageBox::Icon icon;
};

// Runs action and confirms every message box it shows; returns them in order.
std::vector<ShownBox> AnswerBoxes(const std::function<void()>& action);

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Presses a page's button and answers its boxes.
    std::vector<ShownBox> Calculate();
    std::vector<ShownBox> Check();

    std::unique_ptr<TForm1> form;
};

// For a test of what a quick look-up's answer fills in: the answer waited for up to two
// seconds, since on a busy machine the look-up's thread may not run within kQuickLook.
struct PatientQuickLooks {
    PatientQuickLooks() { SetQuickLook(std::chrono::seconds(2)); }
    ~PatientQuickLooks() { SetQuickLook(std::chrono::milliseconds(0)); }
    PatientQuickLooks(const PatientQuickLooks&) = delete;
    PatientQuickLooks& operator=(const PatientQuickLooks&) = delete;
};

// One box expected, with this text, title and icon.
void ExpectOneBox(const std::vector<ShownBox>& boxes, const std::string& text, const std::string& title,
                  QMessageBox::Icon icon);
