// libFuzzer target: the RTF reader must end on any input, within its limits, without a fault,
// and the document it builds must be laid out within a time budget.
#include "rtf/rtf_reader.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTextDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Generous for a sanitizer build: the program itself shows any help file within a second.
qint64 budgetMs()
{
    const char *set = getenv("RTF_BUDGET_MS");
    return set ? atoll(set) : 1000;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv); // fonts for the document's formats and layout
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Small limits: the fuzzer looks for faults and for costly shapes, not for long texts.
    RtfLimits limits;
    limits.maxCharacters = 20000;
    limits.maxParagraphs = 2000;
    QElapsedTimer timer;
    timer.start();
    QTextDocument document;
    document.setTextWidth(490); // the help window's width
    readRtf(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), document, limits);
    if (document.characterCount() > limits.maxCharacters + limits.maxParagraphs + 64)
        abort();
    document.documentLayout()->documentSize();
    const qint64 took = timer.elapsed();
    if (took > budgetMs()) {
        fprintf(stderr, "read and laid out in %lld ms, over the budget of %lld ms\n", took,
                budgetMs());
        abort();
    }
    return 0;
}
