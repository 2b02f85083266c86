#include "help_file.h"

#include "rtf_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCursor>
#include <QTextDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void showMessage(QTextDocument &document, const QString &text)
{
    document.clear();
    QTextCharFormat format;
    format.setFontWeight(QFont::Normal);
    QTextCursor(&document).insertText(text, format);
}

// Only a plain file: a pipe or a device of that name could block the window for ever. Opened
// without waiting and checked once open, so that nothing swapped in after a look at the name
// can hang the window. False with an empty reason for anything but a plain file.
bool openPlainFile(QFile &file, QString &whyNot)
{
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        whyNot = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    whyNot = file.errorString();
    return false;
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
    QString whyNot;
    if (!openPlainFile(file, whyNot)) {
        showMessage(document,
                    whyNot.isEmpty()
                        ? QStringLiteral("\"%1\" in the folder %2 is not a file, so it "
                                         "cannot be shown as help.")
                              .arg(fileName, folder)
                        : QStringLiteral("The help file \"%1\" in the folder %2 could not "
                                         "be read: %3")
                              .arg(fileName, folder, whyNot));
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
