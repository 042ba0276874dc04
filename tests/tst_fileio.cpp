// Reading and writing a whole open file: everything arrives across short reads and writes and
// across a signal that interrupts a blocked read or write, a limit stops the read where it says,
// and a failing read or write is reported with the system's reason.
#include "FileIo.h"

#include <QtTest>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// A pipe whose ends close when it goes.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

// Text of size bytes that differs from one position to the next.
std::string sample(size_t size)
{
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i)
        text[i] = char('a' + (i * 7 + i / 251) % 26);
    return text;
}

std::atomic<int> signalsHandled{0};

void countSignal(int)
{
    ++signalsHandled;
}

// Whether the thread tid of this process is inside the system call number (a read or write that
// blocks, say): a signal sent to it now interrupts that call.
bool isInSystemCall(pid_t tid, long number)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", int(tid));
    FILE *file = std::fopen(path, "r");
    if (!file)
        return false;
    long current = -1;
    const bool read = std::fscanf(file, "%ld", &current) == 1;
    std::fclose(file);
    return read && current == number;
}

// Sends SIGUSR1 (handled without SA_RESTART, so a blocked call ends with EINTR, or short after
// moving some bytes) to the thread tid once it is blocked in the system call number, and returns
// once the thread has handled it: the call has then ended, as nothing it waits for came meanwhile.
void interruptOnceBlocked(pthread_t thread, const std::atomic<pid_t> &tid, long number)
{
    while (tid.load() == 0 || !isInSystemCall(tid.load(), number))
        std::this_thread::yield();
    const int before = signalsHandled.load();
    ::pthread_kill(thread, SIGUSR1);
    while (signalsHandled.load() == before)
        std::this_thread::yield();
}

} // namespace

class TestFileIo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: an interrupted read or write fails with EINTR
        QCOMPARE(::sigaction(SIGUSR1, &action, nullptr), 0);
        ::signal(SIGPIPE, SIG_IGN);
    }

    // A file's content, read from an offset, up to a limit, appended to what the string holds.
    void readsUpToItsEndOrTheLimit_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("offset");
        QTest::addColumn<qint64>("limit"); // -1: none
        QTest::addColumn<int>("expected"); // bytes read
        QTest::newRow("empty file") << 0 << 0 << qint64(-1) << 0;
        QTest::newRow("whole file, many buffers") << 100000 << 0 << qint64(-1) << 100000;
        QTest::newRow("from an offset") << 100000 << 12345 << qint64(-1) << 100000 - 12345;
        QTest::newRow("limit inside the file") << 100000 << 0 << qint64(20001) << 20001;
        QTest::newRow("limit beyond the end") << 5000 << 0 << qint64(8000) << 5000;
        QTest::newRow("limit zero") << 5000 << 0 << qint64(0) << 0;
    }
    void readsUpToItsEndOrTheLimit()
    {
        QFETCH(int, size);
        QFETCH(int, offset);
        QFETCH(qint64, limit);
        QFETCH(int, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string content = sample(size_t(size));
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("file")));
        {
            QFile file(QString::fromUtf8(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(content.data(), qint64(content.size())), qint64(content.size()));
        }
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::lseek(fd, offset, SEEK_SET), off_t(offset));
        std::string read = "kept:";
        const bool ok = limit < 0 ? FileIo::readAll(fd, &read) : FileIo::readAll(fd, &read, size_t(limit));
        const off_t after = ::lseek(fd, 0, SEEK_CUR);
        ::close(fd);
        QVERIFY(ok);
        QCOMPARE(read, "kept:" + content.substr(size_t(offset), size_t(expected)));
        QCOMPARE(after, off_t(offset + expected)); // nothing read past the limit
    }

    // A pipe hands its content over in short reads, as the writer puts it in; a signal that
    // interrupts the reader while it waits loses nothing.
    void readsAPipeAcrossShortReadsAndASignal()
    {
        Pipe pipe;
        QVERIFY(pipe.read >= 0);
        const std::string content = sample(300000);
        std::atomic<pid_t> readerTid{0};
        std::string read;
        bool ok = false;
        int error = 0;
        std::thread reader([&] {
            readerTid = pid_t(::syscall(SYS_gettid));
            ok = FileIo::readAll(pipe.read, &read);
            error = errno;
            pipe.closeRead(); // a reader that gave up ends the writes below
        });
        interruptOnceBlocked(reader.native_handle(), readerTid, SYS_read);
        for (size_t at = 0; at < content.size(); at += 1000) {
            if (!FileIo::writeAll(pipe.write, content.data() + at, std::min<size_t>(1000, content.size() - at)))
                break;
        }
        pipe.closeWrite();
        reader.join();
        QVERIFY2(ok, qPrintable(qt_error_string(error)));
        QCOMPARE(read.size(), content.size());
        QVERIFY(read == content);
    }

    // A write larger than the pipe holds blocks part way; the signal that ends it there leaves a
    // short write, and the rest follows.
    void writesAPipeAcrossShortWritesAndASignal()
    {
        Pipe pipe;
        QVERIFY(pipe.read >= 0);
        const std::string content = sample(1 << 20);
        std::atomic<pid_t> writerTid{0};
        bool ok = false;
        int error = 0;
        std::thread writer([&] {
            writerTid = pid_t(::syscall(SYS_gettid));
            ok = FileIo::writeAll(pipe.write, content.data(), content.size());
            error = errno;
            pipe.closeWrite();
        });
        interruptOnceBlocked(writer.native_handle(), writerTid, SYS_write);
        std::string read;
        const bool readOk = FileIo::readAll(pipe.read, &read); // ends when the writer closes its end
        writer.join();
        QVERIFY2(ok, qPrintable(qt_error_string(error)));
        QVERIFY(readOk);
        QCOMPARE(read.size(), content.size());
        QVERIFY(read == content);
    }

    // A descriptor that refuses the transfer fails it with the system's reason.
    void reportsTheReasonOfAFailure()
    {
        Pipe pipe;
        QVERIFY(pipe.read >= 0);
        std::string read = "kept";
        errno = 0;
        QVERIFY(!FileIo::readAll(pipe.write, &read)); // the write end cannot be read
        QCOMPARE(errno, EBADF);
        QCOMPARE(read, std::string("kept"));
        const std::string content = sample(1000);
        errno = 0;
        QVERIFY(!FileIo::writeAll(pipe.read, content.data(), content.size()));
        QCOMPARE(errno, EBADF);
        pipe.closeRead();
        errno = 0;
        QVERIFY(!FileIo::writeAll(pipe.write, content.data(), content.size())); // nobody reads
        QCOMPARE(errno, EPIPE);
        QVERIFY(FileIo::writeAll(pipe.write, content.data(), 0)); // nothing to write
    }
};

QTEST_GUILESS_MAIN(TestFileIo)

#include "tst_fileio.moc"
