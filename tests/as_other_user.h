#pragma once

#include <QByteArray>

#include <functional>

#include <grp.h>

#include <sys/wait.h>
#include <unistd.h>

/// What a child process found, run as another user than the test.
struct OtherUserRun
{
    bool ran = false; // false: this machine would not let the child become another user
    QByteArray report;
};

/// Runs body in a child process. As root the child becomes "nobody" (65534) first; otherwise it
/// stays this user, and the caller sets up the refusal another way. What body returns comes
/// back as the report.
inline OtherUserRun runAsOtherUser(const std::function<QByteArray()> &body)
{
    int result[2] = {-1, -1};
    if (pipe(result) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        ::close(result[0]);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        const QByteArray report = body();
        const ssize_t n = write(result[1], report.constData(), size_t(report.size()));
        _exit(n == report.size() ? 0 : 4);
    }
    ::close(result[1]);
    OtherUserRun run;
    char buffer[4096];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;)
        run.report.append(buffer, int(n));
    ::close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.ran = WIFEXITED(status) && WEXITSTATUS(status) != 3;
    return run;
}
