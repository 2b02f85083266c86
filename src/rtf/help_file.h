#pragma once

#include <QString>

class QTextDocument;

/// Largest help file read; the rest of a larger one is not shown.
inline constexpr qint64 kMaxHelpFileBytes = 64 * 1024 * 1024;

/// Fills the document from the help file fileName, looked for in the current working
/// directory. A file that is missing or cannot be read leaves a short message saying so.
void loadHelpFile(QTextDocument &document, const QString &fileName);
