// Conversions at the toolkit boundary: our texts are UTF-8 byte strings, Qt's are QString.
#pragma once

#include <QString>
#include <string>

inline QString ToQString(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }
