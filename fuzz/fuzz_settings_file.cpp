// libFuzzer target: the settings file reader and editor, on whole files. Whatever the file
// holds, a write reads back as written, leaves the other keys as they read before, and
// changes at most the one line of its key.
#include "settings/ini_file.h"

#include <cstdint>
#include <cstdlib>

namespace {

const QByteArrayView kKeys[] = {"Rezadavo", "DurizIdezav", "HourVal", "MinuteVal"};

void check(bool ok)
{
    if (!ok)
        abort();
}

// Only the bytes of one line (or none, for an added line) may differ.
void checkOneLineChanged(const QByteArray &before, const QByteArray &after)
{
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    check(!before.sliced(prefix, before.size() - prefix - suffix).contains('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    const bool readable = IniFile::unreadableReason(content).isEmpty();
    // Texts to write: the program's own, and odd ones taken from the input.
    const QString texts[] = {QStringLiteral("7"), QString(),
                             QString::fromUtf8(content.first(std::min<qsizetype>(size, 12)))};
    for (const QByteArrayView key : kKeys) {
        for (const QString &text : texts) {
            const QByteArray after = IniFile::withValue(content, "Startup", key, text);
            check(IniFile::value(after, "Startup", key) == text);
            for (const QByteArrayView other : kKeys)
                if (other != key)
                    check(IniFile::value(after, "Startup", other) ==
                          IniFile::value(content, "Startup", other));
            if (readable)
                check(IniFile::unreadableReason(after).isEmpty());
            checkOneLineChanged(content, after);
        }
    }
    return 0;
}
