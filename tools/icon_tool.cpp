// Build-time helper: turns the XPM drawings into the files installers want, PNG for the
// icon theme and ICO for the Windows program file.
//   icon_tool png IN.xpm OUT.png
//   icon_tool ico OUT.ico IN.xpm [IN.xpm ...]
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QtEndian>

#include <cstdio>

namespace {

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

template <typename T> void put(QByteArray &out, T value)
{
    value = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// An ICO file whose images are PNGs, as Windows has read since Vista.
QByteArray icoOf(const QStringList &xpms)
{
    QList<QByteArray> pngs;
    QList<QSize> sizes;
    for (const QString &xpm : xpms) {
        pngs << pngOf(xpm);
        sizes << QImage(xpm).size();
        if (pngs.last().isEmpty())
            return {};
    }
    QByteArray ico;
    put<quint16>(ico, 0);
    put<quint16>(ico, 1); // icon
    put<quint16>(ico, quint16(pngs.size()));
    quint32 offset = 6 + 16 * quint32(pngs.size());
    for (int i = 0; i < pngs.size(); ++i) {
        ico.append(char(sizes[i].width() % 256));
        ico.append(char(sizes[i].height() % 256));
        ico.append(char(16)); // colours
        ico.append(char(0));
        put<quint16>(ico, 1);
        put<quint16>(ico, 32);
        put<quint32>(ico, quint32(pngs[i].size()));
        put<quint32>(ico, offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        ico += png;
    return ico;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QByteArray data;
    QString out;
    if (mode == QLatin1String("png") && argc == 4) {
        data = pngOf(QString::fromLocal8Bit(argv[2]));
        out = QString::fromLocal8Bit(argv[3]);
    } else if (mode == QLatin1String("ico") && argc >= 4) {
        QStringList inputs;
        for (int i = 3; i < argc; ++i)
            inputs << QString::fromLocal8Bit(argv[i]);
        data = icoOf(inputs);
        out = QString::fromLocal8Bit(argv[2]);
    } else {
        std::fprintf(stderr, "usage: icon_tool png IN.xpm OUT.png | ico OUT.ico IN.xpm...\n");
        return 2;
    }
    QFile file(out);
    if (data.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "icon_tool: could not make %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
