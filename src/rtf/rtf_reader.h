#pragma once

#include <QByteArray>

class QTextDocument;

/// Limits that keep a hostile or broken file from taking unbounded time or memory.
struct RtfLimits
{
    int maxDepth = 512;                  // groups deeper than this share their parent's state
    qsizetype maxCharacters = 2'000'000; // text beyond this is not shown
    qsizetype maxParagraphs = 200'000;
};

/// Replaces the document's content with the RTF in data. Text that is not RTF is shown as
/// plain text. Nothing a file names (links, objects, pictures) is opened or fetched.
/// Returns false when the text was cut short at a limit.
bool readRtf(const QByteArray &data, QTextDocument &document, const RtfLimits &limits = {});

/// Whether data starts as an RTF file does.
bool looksLikeRtf(const QByteArray &data);
