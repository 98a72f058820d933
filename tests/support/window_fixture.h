// A fresh main window per test, and a way to answer the message boxes a command shows.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// One box expected, with this text, title and icon.
void ExpectOneBox(const std::vector<ShownBox>& boxes, const std::string& text, const std::string& title,
                  QMessageBox::Icon icon);
