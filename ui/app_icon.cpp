// A page with a green tick: a checked file, drawn in a few flat colours.
#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap Draw(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal u = size / 16.0;
    // the page, with a folded corner
    QPainterPath page;
    page.moveTo(2.5 * u, 0.5 * u);
    page.lineTo(10 * u, 0.5 * u);
    page.lineTo(13.5 * u, 4 * u);
    page.lineTo(13.5 * u, 15.5 * u);
    page.lineTo(2.5 * u, 15.5 * u);
    page.closeSubpath();
    p.setPen(QPen(QColor(0, 0, 128), u));
    p.setBrush(Qt::white);
    p.drawPath(page);
    // lines of text
    p.setPen(QPen(QColor(128, 128, 128), u));
    for (int row = 0; row < 3; ++row)
        p.drawLine(QPointF(4.5 * u, (5 + 2 * row) * u), QPointF(10 * u, (5 + 2 * row) * u));
    // the tick
    QPainterPath tick;
    tick.moveTo(5 * u, 11 * u);
    tick.lineTo(8 * u, 14 * u);
    tick.lineTo(15 * u, 6 * u);
    p.setPen(QPen(QColor(0, 128, 0), 2.2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    return pixmap;
}

} // namespace

QIcon AppIcon()
{
    QIcon icon;
    icon.addPixmap(Draw(16));
    icon.addPixmap(Draw(32));
    return icon;
}
