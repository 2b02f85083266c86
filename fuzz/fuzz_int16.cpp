// libFuzzer target: the stored-text conversion accepts exactly an optional sign and digits in
// range, and says why otherwise.
#include "settings/int16.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const Int16Reading reading = toInt16(QStringLiteral("HourVal"), text);
    if (const auto *value = std::get_if<qint16>(&reading)) {
        // What it accepted must read back the same through a plain conversion.
        bool ok = false;
        const int plain = text.trimmed().toInt(&ok, 10);
        if (!ok || plain != *value)
            abort();
    } else if (std::get<Failure>(reading).description.isEmpty()) {
        abort();
    }
    return 0;
}
