/*
 * Turns a small hand-written "key = value" file into a ServiceConfig, or into one error text that
 * names the file and, where it can, the line. readServiceConfig() loads the bytes under a size
 * limit and hands them to parseServiceConfig(), which splits them into lines and passes each key
 * and value to take(). The first fault ends the work and no partly filled config is returned, so a
 * caller gets either a config or an error. Values that people typed go through shownValue() before
 * they are put into a message.
 */
#include "service_config.h"

#include "base/shown_text.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A hand-written file of a few lines; anything bigger is not one.
constexpr qint64 kMaxBytes = 64 * 1024;

// The position in this list is what take() stores as schedule.rate ("hour" gives 2), so the order
// carries meaning. Entries must be lower case, since the value is lowered before the search.
const QStringList kRates = {QStringLiteral("second"), QStringLiteral("minute"),
                            QStringLiteral("hour"), QStringLiteral("day")};

// Accepts one or two plain digits within low and high, both included: "07" gives 7, while "+7",
// "007" and an empty value give nothing. The digit limit also means toInt() cannot overflow.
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

// An editor may save a byte-order mark, even twice; unseen, it makes a known key unknown.
QString invisibleNamed(const QString &text)
{
    // Tested ahead of the general check so that this character gets the message that tells how to
    // remove it.
    if (text.contains(QChar(0xfeff)))
        return QStringLiteral(": it holds an invisible byte-order mark (U+FEFF, shown as \\ufeff); "
                              "save the file without it");
    for (const QChar c : text)
        if (isHiddenCharacter(c.unicode()))
            return QStringLiteral(": it holds an invisible control character");
    return {};
}

// The error for this key and value, or empty when the value was taken.
QString take(ServiceConfig &config, const QString &key, const QString &value)
{
    if (key == QLatin1String("port")) {
        // One digit from 1 to 9 in any letter case: "com3" is taken, but "COM0" and "COM10" fall
        // through to the error below.
        static const QRegularExpression com(QStringLiteral("^COM([1-9])$"),
                                            QRegularExpression::CaseInsensitiveOption);
        if (const auto match = com.match(value); match.hasMatch()) {
            config.port = Port::com(match.captured(1).toInt());
            return {};
        }
        // No more than the leading slash is tested here, so a path whose device is unplugged is
        // not refused by this check.
        if (value.startsWith(QLatin1Char('/'))) {
            config.port = Port::atPath(value);
            return {};
        }
        return QStringLiteral("port \"%1\" is neither COM1 to COM9 nor a device path starting "
                              "with / (such as /dev/serial/by-id/...)")
            .arg(shownValue(value));
    }
    if (key == QLatin1String("rate")) {
        const int index = kRates.indexOf(value.toLower());
        if (index < 0)
            return QStringLiteral("rate \"%1\" is not one of second, minute, hour, day")
                .arg(shownValue(value));
        config.schedule.rate = index;
        return {};
    }
    // Hour and minute are taken whatever the rate is; no key is checked against another, so their
    // order in the file does not matter.
    if (key == QLatin1String("hour")) {
        const auto hour = number(value, 0, 23);
        if (!hour)
            return QStringLiteral("hour \"%1\" is not a number from 0 to 23")
                .arg(shownValue(value));
        config.schedule.hour = *hour;
        return {};
    }
    if (key == QLatin1String("minute")) {
        const auto minute = number(value, 0, 59);
        if (!minute)
            return QStringLiteral("minute \"%1\" is not a number from 0 to 59")
                .arg(shownValue(value));
        config.schedule.minute = *minute;
        return {};
    }
    // Both switches share one check; the conditional below picks the member that the result is
    // assigned to.
    if (key == QLatin1String("hold-unsynchronised") || key == QLatin1String("realtime")) {
        const QString word = value.toLower();
        if (word != QLatin1String("yes") && word != QLatin1String("no"))
            return QStringLiteral("%1 \"%2\" is neither yes nor no").arg(key, shownValue(value));
        (key == QLatin1String("realtime") ? config.realTime : config.holdUnsynchronised) =
            word == QLatin1String("yes");
        return {};
    }
    // Every known key has returned by now. A key that looks right but holds an unseen character
    // ends here too, hence the added explanation.
    return QStringLiteral("unknown key \"%1\"%2 (known: port, rate, hour, minute, "
                          "hold-unsynchronised, realtime)")
        .arg(shownValue(key), invisibleNamed(key));
}

} // namespace

// Works on the text alone; path serves only to begin the error messages.
ServiceConfigReading parseServiceConfig(const QByteArray &text, const QString &path)
{
    const auto fail = [&path](int line, const QString &what) {
        return ServiceConfigReading{std::nullopt,
                                    QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(what)};
    };
    // Checked on the raw bytes, before decoding. It also turns away UTF-16 text, where each ASCII
    // letter comes with a zero byte.
    if (text.contains('\0'))
        return {std::nullopt, QStringLiteral("%1: binary data, not a config file").arg(path)};
    // One leading byte-order mark is how some editors save UTF-8; any other one is named.
    // (The decoder is told to keep a mark, so that a second one is not dropped unseen.)
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // Exactly one mark, three bytes long, is cut off. With two, the second stays in front of the
    // first key, which then fails as unknown with the mark named.
    const QString decoded = utf8(text.startsWith("\xef\xbb\xbf") ? text.mid(3) : text);
    ServiceConfig config;
    // Starting values for the keys a file leaves out. The port has no usable default, so it is
    // checked after the loop.
    config.schedule = {RateSecond, 0, 0};
    QSet<QString> seen;
    int lineNumber = 0;
    // Blank and comment lines are counted too, so that the number in a message matches the
    // editor's. A carriage return before the line break goes with trimmed().
    for (QString line : decoded.split(QLatin1Char('\n'))) {
        ++lineNumber;
        // A # starts a comment anywhere in the line and there is no quoting: "port = /dev/a#b" is
        // read as /dev/a.
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // The first equals sign divides the line; later ones belong to the value, as in "port =
        // /dev/a=b".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            return fail(lineNumber, QStringLiteral("\"%1\" is not a \"key = value\" line%2")
                                        .arg(shownValue(line, 40), invisibleNamed(line)));
        // Just the key is lowered here. The value keeps its case because device paths depend on
        // it; take() ignores case where a word allows that.
        const QString key = line.left(equals).trimmed().toLower();
        const QString value = line.mid(equals + 1).trimmed();
        if (key.isEmpty())
            return fail(lineNumber, QStringLiteral("a value without a key"));
        if (value.isEmpty())
            return fail(lineNumber, QStringLiteral("%1 has no value").arg(shownValue(key)));
        // Compared after lowering, so "Port" and "port" count as the same key. A repeat is refused
        // rather than letting the last one win.
        if (seen.contains(key))
            return fail(lineNumber,
                        QStringLiteral("%1 is given a second time").arg(shownValue(key)));
        seen.insert(key);
        if (const QString error = take(config, key, value); !error.isEmpty())
            return fail(lineNumber, error);
    }
    // Known only once all lines are read, so this message carries no line number.
    if (!config.port.isValid())
        return {std::nullopt, QStringLiteral("%1: no port (add a line such as \"port = COM1\" or "
                                             "\"port = /dev/serial/by-id/...\")")
                                  .arg(path)};
    return {config, {}};
}

// Loads at most kMaxBytes and parses them. Faults found here concern the file as a whole and name
// only its path.
ServiceConfigReading readServiceConfig(const QString &path)
{
    const auto fault = [&path](const QString &what) {
        return ServiceConfigReading{std::nullopt, QStringLiteral("%1: %2").arg(path, what)};
    };
    // Looked at after the open, on what was opened: a named pipe swapped in after a look at
    // the path would hold the open, or the read, for ever.
    const int fd =
        ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Kept at once, since building a message may change errno.
        const int error = errno;
        if (error == ENOENT)
            return fault(QStringLiteral("no such file"));
        return fault(
            QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    struct stat info = {};
    QByteArray text;
    QString problem;
    // O_NONBLOCK let the open of a pipe return without a writer; this is where pipes, folders and
    // devices are turned away, before any read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = QStringLiteral("not a plain file");
    } else if (info.st_size > kMaxBytes) {
        problem = QStringLiteral("over 64 KB, not a config file");
    } else {
        // One byte more than allowed, so that a file that grew after fstat() is noticed: 65536
        // bytes pass, while a read that reaches 65537 is over the limit.
        text.resize(kMaxBytes + 1);
        qsizetype got = 0;
        // A read may return less than was asked for, so this goes on until the end of the file
        // (0), a full buffer or an error.
        for (ssize_t n; got < text.size() &&
                        (n = ::read(fd, text.data() + got, size_t(text.size() - got))) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                problem = QStringLiteral("cannot be read: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            got += n;
        }
        // Drops the part of the buffer that no read filled, which would otherwise be parsed as
        // text.
        text.truncate(got);
        if (problem.isEmpty() && got > kMaxBytes)
            problem = QStringLiteral("over 64 KB, not a config file");
    }
    ::close(fd);
    // Acted on only after the close, so that every outcome releases the descriptor.
    if (!problem.isEmpty())
        return fault(problem);
    return parseServiceConfig(text, path);
}
