#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView kRaise = "raise";
// A request is one short line; anything longer is not one of ours and is cut off.
constexpr qint64 kMaxMessage = 512;
constexpr int kMaxToken = 256;
constexpr int kMaxClients = 8;
constexpr int kClientMs = 2000;
// A running copy that is still starting has the lock but may not listen yet.
constexpr int kHandOverMs = 5000;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Empty when folder is the user's alone: a real folder (no link), owned by this user, that
// nobody else may enter; otherwise why not.
QString notPrivate(const QString &folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return QStringLiteral("no folder is named");
    struct stat info = {};
    if (::lstat(folder.toLocal8Bit().constData(), &info) != 0)
        return QStringLiteral("%1: %2").arg(folder, errorText(errno));
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(folder);
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("%1 is open to other users (mode %2)")
            .arg(folder)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// Without a runtime folder of the user's own, one is made in the user's cache folder: the
// home folder is the user's, so nobody else can have made it first.
QString privateFolder(QString *why)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString runtimeProblem = notPrivate(runtime);
    if (runtimeProblem.isEmpty())
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString own = cache + QStringLiteral("/ruduzude");
    if (QDir::isAbsolutePath(cache) && QDir().mkpath(cache)) {
        const QByteArray path = own.toLocal8Bit();
        ::mkdir(path.constData(), 0700);
        struct stat info = {};
        // Ours and no link: a mode widened by hand is narrowed again.
        if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
            info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
            ::chmod(path.constData(), 0700);
        if (const QString problem = notPrivate(own); problem.isEmpty())
            return own;
    }
    *why = QStringLiteral("the runtime folder cannot be used (%1), and no private folder could "
                          "be made in %2")
               .arg(runtimeProblem, cache.isEmpty() ? QStringLiteral("the home folder") : cache);
    return {};
}

// Removes what is at path in our private folder: whatever it is, only this user (or root) put
// it there.
void clearName(const QByteArray &path)
{
    if (::unlink(path.constData()) != 0 && errno == EISDIR)
        ::rmdir(path.constData());
}

// The desktop's token as the running copy may pass it on: short and plain, or nothing.
QByteArray plainToken(const QByteArray &token)
{
    if (token.size() > kMaxToken)
        return {};
    for (const char c : token)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._:/+=-", c) != nullptr))
            return {};
    return token;
}

} // namespace

SingleInstance::SingleInstance(const QString &key, const QString &folder, QObject *parent)
    : QObject(parent)
{
    if (folder.isEmpty()) {
        m_folder = privateFolder(&m_why);
    } else {
        m_why = notPrivate(folder);
        if (m_why.isEmpty())
            m_folder = folder;
    }
    if (m_folder.isEmpty())
        return;
    const QByteArray hash =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    m_socketPath = QDir(m_folder).filePath(QStringLiteral("ruduzude-") + QString::fromLatin1(hash));
    if (m_socketPath.toLocal8Bit().size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        m_why = QStringLiteral("the path %1 is too long for a socket").arg(m_socketPath);
        m_folder.clear();
    }
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close(); // removes the socket file
    if (m_lockFd >= 0) {
        // Removed while still held: a copy starting now finds the name empty or our file gone.
        if (m_server)
            ::unlink((m_socketPath + QStringLiteral(".lock")).toLocal8Bit().constData());
        ::close(m_lockFd);
    }
}

// The lock is an flock() on a file of our own: the kernel lets it go when its copy ends, however
// it ends, and what the file holds never matters. Anything else at its name (a named pipe, a
// link, a folder) is removed rather than opened, read or waited for.
bool SingleInstance::takeLock()
{
    const QByteArray path = (m_socketPath + QStringLiteral(".lock")).toLocal8Bit();
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int fd =
            ::open(path.constData(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == EACCES) {
                clearName(path);
                continue;
            }
            m_why = QStringLiteral("%1 cannot be made: %2")
                        .arg(QString::fromLocal8Bit(path), errorText(errno));
            return false;
        }
        struct stat opened = {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
            ::close(fd);
            clearName(path);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return false; // another copy runs
            m_why = QStringLiteral("%1 cannot be locked: %2")
                        .arg(QString::fromLocal8Bit(path), errorText(error));
            return false;
        }
        // Still the file at the name, not one a copy ending meanwhile removed.
        struct stat named = {};
        if (::lstat(path.constData(), &named) != 0 || named.st_ino != opened.st_ino ||
            named.st_dev != opened.st_dev) {
            ::close(fd);
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::ftruncate(fd, 0) == 0)
            (void)!::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
        m_lockFd = fd;
        return true;
    }
    m_why = QStringLiteral("%1 keeps changing").arg(QString::fromLocal8Bit(path));
    return false;
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_folder.isEmpty())
        return Claim::Unguarded;
    if (!takeLock()) {
        if (!m_why.isEmpty())
            return Claim::Unguarded;
        if (handOver())
            return Claim::HandedOver;
        m_why = QStringLiteral("another copy holds the lock but does not answer on %1")
                    .arg(m_socketPath);
        return Claim::Unguarded;
    }
    // The lock is ours: whatever is at the socket's name is a crashed copy's, or planted.
    clearName(m_socketPath.toLocal8Bit());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(kMaxClients);
    if (!m_server->listen(m_socketPath)) {
        m_why = QStringLiteral("%1 cannot be listened on: %2")
                    .arg(m_socketPath, m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return Claim::Unguarded;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return Claim::Running;
}

bool SingleInstance::handOver() const
{
    QByteArray request = kRaise.toByteArray();
    if (const QByteArray token = plainToken(qgetenv("XDG_ACTIVATION_TOKEN")); !token.isEmpty())
        request += ' ' + token;
    request += '\n';
    const QDeadlineTimer deadline(kHandOverMs);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(500)) {
            socket.write(request);
            return socket.waitForBytesWritten(1000) || socket.bytesToWrite() == 0;
        }
        QThread::msleep(100);
    }
    return false;
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Nothing a client sends grows this copy: the buffer is bounded, and a client that
        // says nothing useful in time is let go.
        socket->setReadBufferSize(kMaxMessage);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        QTimer::singleShot(kClientMs, socket, [socket] { socket->abort(); });
        if (findChildren<QLocalSocket *>().size() > kMaxClients)
            socket->abort();
    }
}

void SingleInstance::onReadyRead(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= kMaxMessage)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxMessage).trimmed();
    socket->disconnectFromServer();
    const QList<QByteArray> words = line.split(' ');
    if (words.value(0) != kRaise || words.size() > 2)
        return;
    Q_EMIT activationRequested(QString::fromLatin1(plainToken(words.value(1))));
}
