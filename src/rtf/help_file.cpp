#include "help_file.h"

#include "rtf_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCursor>
#include <QTextDocument>

namespace {

void showMessage(QTextDocument &document, const QString &text)
{
    document.clear();
    QTextCharFormat format;
    format.setFontWeight(QFont::Normal);
    QTextCursor(&document).insertText(text, format);
}

} // namespace

void loadHelpFile(QTextDocument &document, const QString &fileName)
{
    const QString folder = QDir::toNativeSeparators(QFileInfo(fileName).absolutePath());
    QFile file(fileName);
    if (!file.exists()) {
        showMessage(document, QStringLiteral("The help file \"%1\" was not found in the folder %2.")
                                  .arg(fileName, folder));
        return;
    }
    // Only a plain file: a pipe or a device of that name could block the window for ever.
    if (!QFileInfo(fileName).isFile()) {
        showMessage(document, QStringLiteral("\"%1\" in the folder %2 is not a file, so it cannot "
                                             "be shown as help.")
                                  .arg(fileName, folder));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        showMessage(document, QStringLiteral("The help file \"%1\" in the folder %2 could not be "
                                             "read: %3")
                                  .arg(fileName, folder, file.errorString()));
        return;
    }
    const QByteArray data = file.read(kMaxHelpFileBytes);
    const bool whole = file.atEnd();
    if (!readRtf(data, document) || !whole) {
        QTextCursor end(&document);
        end.movePosition(QTextCursor::End);
        end.insertBlock();
        end.insertText(QStringLiteral("[The help file is too long: the rest is not shown.]"));
    }
}
