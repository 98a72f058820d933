// The program's icon, a page with a green tick: one drawing, painted for the window and
// written as SVG (and rendered to PNGs) for the desktop's icon theme.
#pragma once

#include <QIcon>
#include <QImage>
#include <string>

// The reverse-DNS id of the application: the desktop entry, the icon, the metainfo.
inline constexpr char kApplicationId[] = "ru.zolvane.MD5Zolvane";

// The icon from the desktop's theme when installed there, else drawn here.
QIcon AppIcon();
// The drawing at size x size pixels.
QImage AppIconImage(int size);
// The same drawing as an SVG document.
std::string AppIconSvg();
