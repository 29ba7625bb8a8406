/*
 * Builds the application's icons at run time with QPainter instead of loading image files. Draw
 * paints one of four outlined shapes on a transparent square pixmap and can put a centred white
 * bold letter on top. Icon wraps a 32-pixel drawing as a QIcon. The public functions return fixed
 * lists whose order sets each icon's index, plus one 48-pixel run picture.
 */
#include "app/MainFormPictures.h"

#include <QPainter>
#include <QPixmap>

namespace {

enum class Shape { Circle, Square, Folder, Diamond };

QPixmap Draw(int size, Shape shape, const QColor& fill, const QString& letter) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 1/16 of the size, for example 2 px at 32 and 3 px at 48. The outline colour is
    // the fill darkened.
    painter.setPen(QPen(fill.darker(160), size / 16.0));
    painter.setBrush(fill);
    // Insets the shape by 10% per side (3.2 to 28.8 at 32 px) so the stroke is not clipped at the
    // edges.
    const QRectF box(size * 0.1, size * 0.1, size * 0.8, size * 0.8);
    switch (shape) {
    case Shape::Circle: painter.drawEllipse(box); break;
    case Shape::Square: painter.drawRoundedRect(box, size * 0.12, size * 0.12); break;
    case Shape::Folder:
        painter.drawRoundedRect(QRectF(size * 0.1, size * 0.28, size * 0.8, size * 0.6), size * 0.08, size * 0.08);
        // The folder tab is drawn after the body and overlaps its top edge from 28% to 32%.
        painter.drawRect(QRectF(size * 0.1, size * 0.18, size * 0.35, size * 0.14));
        break;
    case Shape::Diamond: {
        const QPointF points[4] = {{size * 0.5, size * 0.08}, {size * 0.92, size * 0.5}, {size * 0.5, size * 0.92}, {size * 0.08, size * 0.5}};
        painter.drawPolygon(points, 4);
        break;
    }
    }
    // An empty letter leaves only the shape, as for the folder and value-changed icons.
    if (!letter.isEmpty()) {
        QFont font = painter.font();
        font.setBold(true);
        // The glyph height is half the icon, so 16 px at 32.
        font.setPixelSize(size / 2);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, letter);
    }
    return pixmap;
}

QIcon Icon(Shape shape, const QColor& fill, const QString& letter) { return QIcon(Draw(32, shape, fill, letter)); }

} // namespace

std::vector<QIcon> MakeTreePictures() {
    const QColor green(46, 160, 67), red(207, 34, 46), grey(110, 118, 129), blue(9, 105, 218),
        amber(191, 135, 0), purple(130, 80, 223), teal(27, 124, 131), orange(219, 109, 40);
    return {
        Icon(Shape::Square, blue, "S"),      // 0 service
        Icon(Shape::Folder, grey, ""),       // 1 device root
        Icon(Shape::Circle, green, "D"),     // 2 device connected
        Icon(Shape::Square, green, "M"),     // 3 server running
        Icon(Shape::Square, red, "M"),       // 4 server stopped
        Icon(Shape::Square, blue, "P"),      // 5 port range
        Icon(Shape::Circle, red, "D"),       // 6 device not connected
        Icon(Shape::Diamond, amber, "!"),    // 7 device warning
        Icon(Shape::Square, purple, "M"),    // 8 server running in simulation
        Icon(Shape::Circle, teal, "S"),      // 9 simulated device connected
        Icon(Shape::Circle, orange, ""),     // 10 value changed
    };
}

std::vector<QIcon> MakeTrayPictures() {
    return {Icon(Shape::Circle, QColor(46, 160, 67), "O"), Icon(Shape::Circle, QColor(207, 34, 46), "O")};
}

QPixmap MakeRunPicture(bool running) {
    // Returns a green circle when running and a red square otherwise, each with a white glyph.
    return running ? Draw(48, Shape::Circle, QColor(46, 160, 67), "\u25B6") : Draw(48, Shape::Square, QColor(207, 34, 46), "\u25A0");
}
