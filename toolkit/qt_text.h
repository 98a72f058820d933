// Conversions at the toolkit boundary: our texts are UTF-8 byte strings, Qt's are QString.
#pragma once

#include <QString>
#include <string>

inline QString ToQString(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

class QWidget;
// The window that dialogs and message boxes belong to: the active one, else any shown.
QWidget* DialogOwner();
