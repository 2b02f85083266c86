// libFuzzer target: the RTF reader must end on any input, within its limits, without a fault.
#include "rtf/rtf_reader.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv); // fonts for the document's formats
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Small limits: the fuzzer looks for faults, not for the cost of long texts.
    RtfLimits limits;
    limits.maxCharacters = 20000;
    limits.maxParagraphs = 2000;
    static QTextDocument document; // cleared by every read
    readRtf(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), document, limits);
    if (document.characterCount() > limits.maxCharacters + limits.maxParagraphs + 64)
        abort();
    return 0;
}
