// Build-time helper: turns the XPM drawings into the PNG files of the icon theme.
//   icon_tool png IN.xpm OUT.png
#include <QBuffer>
#include <QFile>
#include <QImage>

#include <cstdio>

namespace {

// Encodes into memory rather than straight to disk; a drawing that cannot be loaded gives an empty
// array, which main takes as failure.
QByteArray pngOf(const QString &xpm)
{
    const QImage image(xpm);
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // argc counts the program name too, so mode, input and output make 4.
    if (mode != QLatin1String("png") || argc != 4) {
        std::fprintf(stderr, "usage: icon_tool png IN.xpm OUT.png\n");
        return 2;
    }
    const QByteArray data = pngOf(QString::fromLocal8Bit(argv[2]));
    const QString out = QString::fromLocal8Bit(argv[3]);
    QFile file(out);
    // The order matters: empty data ends the test before open, which would truncate an existing
    // output file.
    if (data.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "icon_tool: could not make %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
