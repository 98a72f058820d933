// Build step: writes the icon theme's files from the program's own drawing:
// OUT/scalable/apps/ID.svg and OUT/NxN/apps/ID.png for the theme's sizes.
#include <QDir>
#include <cstdio>
#include <fstream>

#include "ui/app_icon.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString id = QLatin1String(kApplicationId);
    QDir().mkpath(out + QStringLiteral("/scalable/apps"));
    std::ofstream svg((out + QStringLiteral("/scalable/apps/") + id + QStringLiteral(".svg")).toStdString());
    svg << AppIconSvg();
    if (!svg) return 1;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const QString folder = out + QStringLiteral("/%1x%1/apps").arg(size);
        QDir().mkpath(folder);
        if (!AppIconImage(size).save(folder + QLatin1Char('/') + id + QStringLiteral(".png"))) return 1;
    }
    return 0;
}
