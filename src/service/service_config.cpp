#include "service_config.h"

#include "serial/device_map.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace {

// A hand-written file of a few lines; anything bigger is not one.
constexpr qint64 kMaxBytes = 64 * 1024;

const QStringList kRates = {QStringLiteral("second"), QStringLiteral("minute"),
                            QStringLiteral("hour"), QStringLiteral("day")};

std::optional<int> number(const QString &value, int low, int high)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
    if (!digits.match(value).hasMatch())
        return std::nullopt;
    const int n = value.toInt();
    if (n < low || n > high)
        return std::nullopt;
    return n;
}

// The error for this key and value, or empty when the value was taken.
QString take(ServiceConfig &config, const QString &key, const QString &value)
{
    if (key == QLatin1String("port")) {
        static const QRegularExpression com(QStringLiteral("^COM([1-9])$"),
                                            QRegularExpression::CaseInsensitiveOption);
        if (const auto match = com.match(value); match.hasMatch()) {
            config.port = value.toUpper();
            config.portNumber = match.captured(1).toInt();
            return {};
        }
        if (value.startsWith(QLatin1Char('/'))) {
            config.port = value;
            config.portNumber = kPathPort;
            return {};
        }
        return QStringLiteral("port \"%1\" is neither COM1 to COM9 nor a device path starting "
                              "with / (such as /dev/serial/by-id/...)")
            .arg(value);
    }
    if (key == QLatin1String("rate")) {
        const int index = kRates.indexOf(value.toLower());
        if (index < 0)
            return QStringLiteral("rate \"%1\" is not one of second, minute, hour, day").arg(value);
        config.schedule.rate = index;
        return {};
    }
    if (key == QLatin1String("hour")) {
        const auto hour = number(value, 0, 23);
        if (!hour)
            return QStringLiteral("hour \"%1\" is not a number from 0 to 23").arg(value);
        config.schedule.hour = *hour;
        return {};
    }
    if (key == QLatin1String("minute")) {
        const auto minute = number(value, 0, 59);
        if (!minute)
            return QStringLiteral("minute \"%1\" is not a number from 0 to 59").arg(value);
        config.schedule.minute = *minute;
        return {};
    }
    if (key == QLatin1String("hold-unsynchronised") || key == QLatin1String("realtime")) {
        const QString word = value.toLower();
        if (word != QLatin1String("yes") && word != QLatin1String("no"))
            return QStringLiteral("%1 \"%2\" is neither yes nor no").arg(key, value);
        (key == QLatin1String("realtime") ? config.realTime : config.holdUnsynchronised) =
            word == QLatin1String("yes");
        return {};
    }
    return QStringLiteral("unknown key \"%1\" (known: port, rate, hour, minute, "
                          "hold-unsynchronised, realtime)")
        .arg(key);
}

} // namespace

ServiceConfigReading parseServiceConfig(const QByteArray &text, const QString &path)
{
    const auto fail = [&path](int line, const QString &what) {
        return ServiceConfigReading{std::nullopt,
                                    QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(what)};
    };
    if (text.contains('\0'))
        return {std::nullopt, QStringLiteral("%1: binary data, not a config file").arg(path)};
    const QString decoded = QString::fromUtf8(text);
    ServiceConfig config;
    config.schedule = {RateSecond, 0, 0};
    QSet<QString> seen;
    int lineNumber = 0;
    for (QString line : decoded.split(QLatin1Char('\n'))) {
        ++lineNumber;
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return fail(lineNumber,
                        QStringLiteral("\"%1\" is not a \"key = value\" line").arg(line.left(40)));
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        if (key.isEmpty())
            return fail(lineNumber, QStringLiteral("a value without a key"));
        if (value.isEmpty())
            return fail(lineNumber, QStringLiteral("%1 has no value").arg(key));
        if (seen.contains(key))
            return fail(lineNumber, QStringLiteral("%1 is given a second time").arg(key));
        seen.insert(key);
        if (const QString error = take(config, key, value); !error.isEmpty())
            return fail(lineNumber, error);
    }
    if (config.portNumber == 0)
        return {std::nullopt, QStringLiteral("%1: no port (add a line such as \"port = COM1\" or "
                                             "\"port = /dev/serial/by-id/...\")")
                                  .arg(path)};
    return {config, {}};
}

ServiceConfigReading readServiceConfig(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {std::nullopt, QStringLiteral("%1: no such file").arg(path)};
    if (!info.isFile())
        return {std::nullopt, QStringLiteral("%1: not a plain file").arg(path)};
    if (info.size() > kMaxBytes)
        return {std::nullopt, QStringLiteral("%1: over 64 KB, not a config file").arg(path)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt,
                QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString())};
    return parseServiceConfig(file.read(kMaxBytes + 1), path);
}
