/*
 * Builds the ordered list of folders to search, finds the help file in it and words the failure
 * message. Search and message need the same list, with the working directory first.
 */
#include "help_location.h"

#include <QDir>
#include <QFileInfo>

QStringList helpFileFolders(const QString &programFolder)
{
    const QDir program(programFolder);
    // The cleaning turns /opt/x/bin/../share/ruduzude into /opt/x/share/ruduzude, so that equal
    // folders also match as text.
    QStringList folders{
        QDir::currentPath(), program.absolutePath(),
        QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../share/ruduzude")))};
    // The first of equal entries stays, so the working directory keeps its place in front.
    folders.removeDuplicates();
    return folders;
}

QString findHelpFile(const QString &fileName, const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(fileName);
        // Whatever stands there is the one meant; the reader says so if it is not a file.
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

QString helpFileNotFoundText(const QString &fileName, const QStringList &folders)
{
    QStringList places;
    for (const QString &folder : folders)
        places << QDir::toNativeSeparators(folder);
    const QString working = places.isEmpty() ? QString() : places.takeFirst();
    QString text = QStringLiteral("The help file \"%1\" was not found in the folder %2")
                       .arg(fileName, working);
    // Nothing is left here when the list held a single folder.
    if (!places.isEmpty())
        text += QStringLiteral(", nor where the program is installed (%1)")
                    .arg(places.join(QStringLiteral(" or ")));
    return text + QLatin1Char('.');
}
