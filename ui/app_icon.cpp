// The icon's drawing as data on a 16-unit grid, painted with QPainter or written as SVG.
#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <vector>

namespace {

struct Point {
    double x, y;
};

// One stroke of the drawing: a line through the points, closed and filled or not.
struct Stroke {
    std::vector<Point> points;
    const char* colour; // #rrggbb
    double width;
    bool closed;    // a filled shape (white) rather than an open line
    bool roundEnds; // round caps and joins
};

const std::vector<Stroke>& Drawing()
{
    static const std::vector<Stroke> strokes = {
        // the page, with a folded corner
        {{{2.5, 0.5}, {10, 0.5}, {13.5, 4}, {13.5, 15.5}, {2.5, 15.5}}, "#000080", 1, true, false},
        // three lines of text
        {{{4.5, 5}, {10, 5}}, "#808080", 1, false, false},
        {{{4.5, 7}, {10, 7}}, "#808080", 1, false, false},
        {{{4.5, 9}, {10, 9}}, "#808080", 1, false, false},
        // the tick
        {{{5, 11}, {8, 14}, {15, 6}}, "#008000", 2.2, false, true},
    };
    return strokes;
}

} // namespace

QImage AppIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double unit = size / 16.0;
    for (const Stroke& stroke : Drawing()) {
        QPainterPath path;
        path.moveTo(stroke.points[0].x * unit, stroke.points[0].y * unit);
        for (size_t i = 1; i < stroke.points.size(); ++i)
            path.lineTo(stroke.points[i].x * unit, stroke.points[i].y * unit);
        if (stroke.closed) path.closeSubpath();
        painter.setPen(QPen(QColor(QLatin1String(stroke.colour)), stroke.width * unit, Qt::SolidLine,
                            stroke.roundEnds ? Qt::RoundCap : Qt::SquareCap,
                            stroke.roundEnds ? Qt::RoundJoin : Qt::MiterJoin));
        painter.setBrush(stroke.closed ? QBrush(Qt::white) : QBrush(Qt::NoBrush));
        painter.drawPath(path);
    }
    return image;
}

std::string AppIconSvg()
{
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 16 16\">\n";
    for (const Stroke& stroke : Drawing()) {
        std::string points;
        for (const Point& p : stroke.points) {
            char pair[64];
            std::snprintf(pair, sizeof pair, "%s%g,%g", points.empty() ? "" : " ", p.x, p.y);
            points += pair;
        }
        char line[512];
        std::snprintf(line, sizeof line,
                      "  <%s points=\"%s\" fill=\"%s\" stroke=\"%s\" stroke-width=\"%g\" stroke-linecap=\"%s\" "
                      "stroke-linejoin=\"%s\"/>\n",
                      stroke.closed ? "polygon" : "polyline", points.c_str(), stroke.closed ? "#ffffff" : "none",
                      stroke.colour, stroke.width, stroke.roundEnds ? "round" : "square",
                      stroke.roundEnds ? "round" : "miter");
        svg += line;
    }
    return svg + "</svg>\n";
}

QIcon AppIcon()
{
    QIcon drawn;
    for (int size : {16, 32, 48, 64}) drawn.addPixmap(QPixmap::fromImage(AppIconImage(size)));
    return QIcon::fromTheme(QLatin1String(kApplicationId), drawn);
}
