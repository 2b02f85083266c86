#pragma once

#include <QString>
#include <QStringList>

/// The folders the help file is looked for in, in this order: the working directory (an
/// operator's own help file there wins), the program's folder (a build), and
/// ../share/ruduzude beside it (an installed program, wherever it was installed to).
QStringList helpFileFolders(const QString &programFolder);

/// The path of fileName in the first of folders that holds it; empty when none does.
QString findHelpFile(const QString &fileName, const QStringList &folders);

/// What to show when none of folders holds fileName.
QString helpFileNotFoundText(const QString &fileName, const QStringList &folders);
