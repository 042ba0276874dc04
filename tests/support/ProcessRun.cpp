/*
 * Starts a program through posix_spawnp with its three standard streams on pipes; one poll loop
 * then feeds the input and gathers both outputs until all the pipe ends are closed or the deadline
 * passes. Serving the pipes together matters: a program stuck on a full output pipe would stop
 * reading its input, and both sides would wait for each other. At the end the child is reaped with
 * waitpid, after a SIGKILL if it overran the limit.
 */
#include "ProcessRun.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace {
// Both ends of a pipe, closed on scope exit and never inherited by a program started meanwhile.
struct Pipe
{
    int read = -1;
    int write = -1;
    bool open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read = ends[0];
        write = ends[1];
        return true;
    }
    // Takes the end by reference and sets it to -1, so a second call, such as the destructor's,
    // cannot close a descriptor number that has been reused meanwhile.
    static void closeEnd(int &end)
    {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    ~Pipe()
    {
        closeEnd(read);
        closeEnd(write);
    }
};

// Fills only standardError, for example "could not start git: No such file or directory"; finished
// stays false and exitCode stays -1000.
ProcessOutcome notStarted(const QByteArray &what, int error)
{
    ProcessOutcome outcome;
    outcome.standardError = what + QByteArray(": ") + QByteArray(std::strerror(error));
    return outcome;
}
} // namespace

ProcessOutcome runToEnd(const QString &program, const QStringList &arguments, const QString &workingDirectory,
                        const QByteArray &input, int timeoutMs)
{
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open())
        return notStarted("could not make a pipe", errno);

    std::vector<QByteArray> argumentBytes;
    argumentBytes.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    // These pointers lead into argumentBytes, so that vector must be complete before the first
    // data() is taken and stay unchanged until the spawn call returns.
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray directory = QFile::encodeName(workingDirectory);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the program keeps just these three
    // descriptors of the pipes.
    posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    // The program starts with no blocked signals and the default action for those a test may
    // have changed (a broken pipe, a file-size limit), as a program started from a shell would.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself, which is why spawned and not errno goes into
    // the message.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return notStarted("could not start " + argumentBytes.front(), spawned);
    // The child has its own copies by now. If this process kept a write end of out or err, reading
    // would never reach end of file and the loop would run into the deadline.
    Pipe::closeEnd(in.read);
    Pipe::closeEnd(out.write);
    Pipe::closeEnd(err.write);

    ProcessOutcome outcome;
    int written = 0;
    // A write to a program that ends without reading all its input fails with EPIPE instead of
    // ending the test: SIGPIPE is blocked in this thread while writing, and one that a write
    // raised is taken before it is unblocked.
    sigset_t brokenPipe, previousMask;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    // Without input the pipe is closed at once, so the program reads end of file straight away.
    // Otherwise the write end becomes non-blocking: poll promises only some room, and a blocking
    // write of a long rest would keep the loop from draining the outputs.
    if (input.isEmpty()) {
        Pipe::closeEnd(in.write);
    } else {
        ::fcntl(in.write, F_SETFL, O_NONBLOCK);
        ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &previousMask);
    }
    const QDeadlineTimer deadline(timeoutMs);
    bool overran = false;
    while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
        pollfd fds[3];
        int count = 0;
        for (int fd : {out.read, err.read})
            if (fd >= 0)
                fds[count++] = {fd, POLLIN, 0};
        if (in.write >= 0)
            fds[count++] = {in.write, POLLOUT, 0};
        // The remaining time is worked out anew in each round, so the limit holds for the whole
        // loop and not for each wait.
        const int ready = ::poll(fds, nfds_t(count), int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            overran = true;
            break;
        }
        for (int i = 0; i < count; ++i) {
            // revents may also hold POLLHUP or POLLERR, which were not asked for; the read or
            // write below then shows what happened.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in.write) {
                const ssize_t n = ::write(in.write, input.constData() + written, size_t(input.size() - written));
                if (n > 0)
                    written += int(n);
                // Closing after the last byte gives the program its end of file. If 65536 of
                // 100000 bytes fit, written becomes 65536 and the other 34464 bytes wait for a
                // later round.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                    Pipe::closeEnd(in.write);
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (fds[i].fd == out.read ? outcome.standardOutput : outcome.standardError).append(buffer, int(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Zero bytes read means that no write end is open any more, so this stream is
                // complete; EAGAIN and EINTR leave it open for another round.
                Pipe::closeEnd(fds[i].fd == out.read ? out.read : err.read);
            }
        }
    }
    if (!input.isEmpty()) {
        Pipe::closeEnd(in.write);
        // A zero timeout collects a SIGPIPE that is already pending and does not wait for one.
        const timespec now = {0, 0};
        while (::sigtimedwait(&brokenPipe, nullptr, &now) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    }
    if (overran)
        ::kill(pid, SIGKILL);
    int status = 0;
    // A killed child is waited for too, so no zombie process stays behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.finished = !overran;
    if (!overran && WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    return outcome;
}
