// Single-instance guard: the instance list in shared memory, a real first
// Lcd process, the local-socket message protocol, the global input signals
// and the locked file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFileInfo>
#include <QFileOpenEvent>
#include <QtEndian>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QSharedMemory>
#include <QTouchDevice>
#include <QTouchEvent>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "lcd_test_util.h"
#include "qtlockedfile/qtlockedfile.h"
#include "qtsingleapplication/qtlocalpeer.h"
#include "qtsingleapplication/qtsingleapplication.h"

using SharedTools::QtLocalPeer;
using SharedTools::QtLockedFile;
using SharedTools::QtSingleApplication;

namespace {

// Checks the single-instance guard from both sides: tests create a QtSingleApplication in this
// process and compare what it reports with the shared-memory list, the sockets and the lock files.
// The key of the list, the socket names and the lock files depend on TMPDIR, so the fixture
// redirects it before a test touches them. Application objects live in inner blocks where a test
// also checks what their destruction leaves behind. Other processes are played by forked children
// or by a real Lcd. The message tests send from a second thread while the main thread serves the
// socket.
int g_argc = 1;
char g_arg0[] = "lcd_guard_test";
char *g_argv[] = {g_arg0, nullptr};

// Has to equal the id the real Lcd uses, otherwise the second-instance test would look at a
// different list and find no peer.
const QString kAppId = QStringLiteral("Lcd");

qint64 own_pid() {
    return static_cast<qint64>(::getpid());
}

// The process id is part of the session id, so each instance listens under a name of its own; for
// process 1234 the id hashed into the name is "Lcd-1234".
QString socket_of(qint64 n_pid) {
    return QtLocalPeer::appSessionId(kAppId + QStringLiteral("-%1").arg(n_pid));
}

// A process id that no longer runs.
qint64 dead_pid() {
    // The child exits at once and is then reaped. Without waitpid it would remain as a zombie,
    // whose id still counts as existing.
    pid_t n_pid = fork();
    if (n_pid == 0) {
        _exit(0);
    }
    waitpid(n_pid, nullptr, 0);
    return n_pid;
}

// A fresh TMPDIR (socket, lock files and the key file of the shared memory)
// for each test.
class GuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept so that TearDown can put it back; the variable belongs to the whole process and
        // would otherwise leak into the next test.
        old_tmp_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", st_scratch_.tmp().toUtf8());
    }
    void TearDown() override { qputenv("TMPDIR", old_tmp_); }

    // The process ids of the list up to its terminating 0.
    static std::vector<qint64> instanceList() {
        // Each call makes its own attachment, which ends on return, so the caller sees the current
        // content and no region is kept alive by looking at it.
        QSharedMemory st_memory(QtLocalPeer::appSessionId(kAppId));
        std::vector<qint64> vec_pids;
        // Attaching never creates the region. An empty result therefore means either that no
        // region exists or that its first slot is 0.
        if (!st_memory.attach(QSharedMemory::ReadOnly)) {
            return vec_pids;
        }
        const char *p_data = static_cast<const char *>(st_memory.constData());
        // The slot count bounds the loop, so a list that has lost its terminator is read to its
        // end and no further.
        for (int i = 0; i < QtSingleApplication::kInstanceSlots; ++i) {
            qint64 n_pid = 0;
            std::memcpy(&n_pid, p_data + i * sizeof(qint64), sizeof(n_pid));
            if (n_pid == 0) {
                break;
            }
            vec_pids.push_back(n_pid);
        }
        return vec_pids;
    }

    // As a member it is constructed before SetUp asks for its path and destroyed only after
    // TearDown has restored TMPDIR.
    lcdtest::Scratch st_scratch_;
    QByteArray old_tmp_;
};

}  // namespace

// ---- instance list -----------------------------------------------------------

TEST_F(GuardTest, ApplicationKeyAndListLockFile) {
    // The user id is part of the key in hexadecimal, so two users get separate lists; user 1000
    // gives the ending "3e8".
    QString str_key = QStringLiteral("qtsingleapplication-f06-") + QString::number(::getuid(), 16);
    EXPECT_EQ(QtLocalPeer::appSessionId(kAppId), str_key);
    EXPECT_EQ(SharedTools::instancesLockFilename(str_key),
              st_scratch_.tmp() + QLatin1Char('/') + str_key + QStringLiteral("-instances"));
}

TEST_F(GuardTest, FirstInstanceEntersItselfAndLeavesOnExit) {
    {
        // The block ends the application's life before the last check, which needs the destructor
        // to have removed the entry.
        QtSingleApplication st_app(kAppId, g_argc, g_argv);
        EXPECT_EQ(instanceList(), std::vector<qint64>{own_pid()});
        // -1 stands for no other running instance; the own entry, present in the list by now, is
        // not counted as a peer.
        EXPECT_EQ(st_app.firstRunningPeer(), -1);
        EXPECT_FALSE(st_app.isRunning());
        EXPECT_TRUE(QFile::exists(SharedTools::instancesLockFilename(QtLocalPeer::appSessionId(kAppId))));
        // Asking about itself must not release its own name.
        EXPECT_TRUE(st_app.isRunning(own_pid()));
        // Connecting after the question about the own id shows that the socket still listens under
        // its name.
        QLocalSocket st_socket;
        st_socket.connectToServer(socket_of(own_pid()));
        EXPECT_TRUE(st_socket.waitForConnected(3000));
        // Only this user may write to the socket.
        QFileInfo st_socket_file(st_scratch_.tmp() + QLatin1Char('/') + socket_of(own_pid()));
        ASSERT_TRUE(st_socket_file.exists());
        // Only the write bits of group and others are masked out, because connecting to a Unix
        // socket needs write permission.
        EXPECT_EQ(st_socket_file.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), 0);
    }
    EXPECT_TRUE(instanceList().empty());
}

TEST_F(GuardTest, EntryOfACrashedProcessIsNoRunningPeerAndIsDropped) {
    // This attachment lasts until the test ends, so the region outlives the application below and
    // the final check reads the list it left, not a missing region.
    QSharedMemory st_region(QtLocalPeer::appSessionId(kAppId));
    ASSERT_TRUE(st_region.create(QtSingleApplication::kInstanceBytes));
    qint64 n_dead = dead_pid();
    // Only the first slot is filled. The system hands out new shared memory zeroed, so the second
    // slot already terminates the list.
    std::memcpy(st_region.data(), &n_dead, sizeof(n_dead));
    {
        QtSingleApplication st_app(kAppId, g_argc, g_argv);
        EXPECT_EQ(st_app.firstRunningPeer(), -1);
        EXPECT_FALSE(st_app.isRunning());
        EXPECT_FALSE(st_app.isRunning(n_dead));
        // Starting up appends behind the dead entry and does not clean the list; the dead id
        // disappears when the application is destroyed.
        EXPECT_EQ(instanceList(), (std::vector<qint64>{n_dead, own_pid()}));
    }
    EXPECT_TRUE(instanceList().empty());
}

TEST_F(GuardTest, ListWithoutTerminatorIsNotWrittenPast) {
    QSharedMemory st_region(QtLocalPeer::appSessionId(kAppId));
    ASSERT_TRUE(st_region.create(QtSingleApplication::kInstanceBytes));
    qint64 n_dead = dead_pid();
    char *p_data = static_cast<char *>(st_region.data());
    // Every slot gets a nonzero id, so no terminator is left and a search for one has to stop at
    // the end of the region.
    for (int i = 0; i < QtSingleApplication::kInstanceSlots; ++i) {
        std::memcpy(p_data + i * sizeof(qint64), &n_dead, sizeof(n_dead));
    }
    {
        QtSingleApplication st_app(kAppId, g_argc, g_argv);
        // Full: the last slot becomes the terminator again, this instance is not entered.
        EXPECT_EQ(instanceList(), std::vector<qint64>(QtSingleApplication::kInstanceSlots - 1, n_dead));
    }
    // The exit also clears dead entries when this instance never got a slot of its own.
    EXPECT_TRUE(instanceList().empty());
}

// A real Lcd is the first instance and this process the second one.
TEST_F(GuardTest, SecondInstanceFindsLcdRunningUntilItEnds) {
    QString str_stop = st_scratch_.root() + QStringLiteral("/stop");
    lcdtest::LcdProcess st_lcd(st_scratch_);
    // The script keeps Lcd running until the stop file appears, so the test decides when the first
    // instance ends.
    st_lcd.setEnv(QStringLiteral("KRP_SCRIPT"),
                  QStringLiteral("waitfile:") + str_stop + QStringLiteral(";quit"));
    ASSERT_TRUE(st_lcd.start({QStringLiteral("-p"), QString::number(lcdtest::closedPort())}));
    // Lcd must have entered itself before this process does; otherwise this process could become
    // the first entry and the expected order would be reversed.
    ASSERT_TRUE(st_lcd.waitRecord(QStringLiteral("ready ")));
    qint64 n_lcd = st_lcd.pid();
    {
        QtSingleApplication st_app(kAppId, g_argc, g_argv);
        EXPECT_EQ(st_app.firstRunningPeer(), n_lcd);
        EXPECT_TRUE(st_app.isRunning());
        EXPECT_EQ(instanceList(), (std::vector<qint64>{n_lcd, own_pid()}));

        // Lcd's socket answers a message split across writes with "ack".
        QLocalSocket st_socket;
        st_socket.connectToServer(socket_of(n_lcd));
        ASSERT_TRUE(st_socket.waitForConnected(5000));
        // A message starts with its length as four big-endian bytes. This is the first half; with
        // the 0005 sent below it makes 5, the size of "hel" plus "lo".
        st_socket.write(QByteArray::fromHex("0000"));
        st_socket.waitForBytesWritten(1000);
        // The pause lets Lcd read the fragment by itself; without it the writes could arrive
        // together and the split would go untested.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        st_socket.write(QByteArray::fromHex("0005") + "hel");
        st_socket.waitForBytesWritten(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        st_socket.write("lo");
        QByteArray reply;
        // The reply may come in pieces too, so reading goes on until three bytes are there or 5
        // seconds pass without data.
        while (reply.size() < 3 && st_socket.waitForReadyRead(5000)) {
            reply += st_socket.readAll();
        }
        EXPECT_EQ(reply, QByteArray("ack"));

        lcdtest::writeText(str_stop, "stop");
        // The list may be compared only after Lcd has ended, since its entry is removed on the way
        // out.
        ASSERT_TRUE(st_lcd.waitFinished());
        EXPECT_EQ(st_lcd.exitCode(), 0);
        // The same object gave true above, so the answer follows the current state of the peer and
        // is not fixed at construction.
        EXPECT_FALSE(st_app.isRunning());
        // Lcd's exit removed itself and kept this running instance.
        EXPECT_EQ(instanceList(), std::vector<qint64>{own_pid()});
    }
    EXPECT_TRUE(instanceList().empty());
}

// ---- message protocol ------------------------------------------------------

struct MessageCase {
    // Becomes part of the test name, where GoogleTest accepts only letters, digits and
    // underscores, and has to be unique within the suite.
    const char *p_name;
    std::vector<QByteArray> vec_pieces;  // written with a pause between them
    bool b_close_after;                  // the sender closes after its last piece
    bool b_answered;                     // "ack" and one messageReceived
    // Compared only when b_answered is true; dropped messages leave it empty.
    QString str_message;
};

// GuardTest already derives from Test, so only the parameter interface is added. Each case thus
// gets its own TMPDIR, socket and list.
class LocalPeerMessages : public GuardTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(LocalPeerMessages, MessageIsAnsweredAndEmittedOnceOrDropped) {
    const MessageCase &st_case = GetParam();
    QtSingleApplication st_app(kAppId, g_argc, g_argv);
    QStringList lst_received;
    QObject::connect(&st_app, &QtSingleApplication::messageReceived,
                     [&](const QString &str_message, QObject *) { lst_received << str_message; });
    // Atomic because the main thread polls it while the sender runs. The reply needs no such
    // protection: it is read only after the join.
    std::atomic<bool> b_done{false};
    QByteArray reply;
    // The sender blocks in its waits, while the application can answer only if this thread handles
    // its events. On one thread the two would wait for each other.
    std::thread st_sender([&] {
        QLocalSocket st_socket;
        st_socket.connectToServer(socket_of(own_pid()));
        if (st_socket.waitForConnected(5000)) {
            for (size_t i = 0; i < st_case.vec_pieces.size(); ++i) {
                if (i > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                }
                st_socket.write(st_case.vec_pieces[i]);
                st_socket.waitForBytesWritten(1000);
            }
            // A sender that closes does not wait for an answer, so its reply stays empty; the list
            // of received messages then tells whether the fragment was dropped.
            if (st_case.b_close_after) {
                st_socket.disconnectFromServer();
            } else {
                while (reply.size() < 3 && st_socket.waitForReadyRead(4000)) {
                    reply += st_socket.readAll();
                }
            }
        }
        // Set on every path, also after a failed connection, so that the main thread does not wait
        // out its limit.
        b_done = true;
    });
    // Without any reply a two-piece sender needs at most 5 s to connect, 2 s for writes, 1 s of
    // pause and 4 s of waiting, 12 s in all and within the limit.
    lcdtest::spinUntil([&] { return b_done.load(); }, 20000);
    st_sender.join();
    // The condition never holds, so this handles events for another 100 ms; a late or second
    // messageReceived would show up in the list.
    lcdtest::spinUntil([] { return false; }, 100);
    if (st_case.b_answered) {
        EXPECT_EQ(reply, QByteArray("ack"));
        // Comparing the whole list also proves that there was just one signal; for the "empty"
        // case it holds one empty string, which differs from an empty list.
        EXPECT_EQ(lst_received, QStringList{st_case.str_message});
    } else {
        EXPECT_TRUE(reply.isEmpty());
        EXPECT_TRUE(lst_received.isEmpty());
    }
}

// The length counts bytes, not characters: "hello" becomes 00 00 00 05 and five letters, while the
// seven characters of the "utf8" case take 13 bytes.
QByteArray framed(const QByteArray &text) {
    QByteArray frame(4, '\0');
    qToBigEndian<qint32>(text.size(), frame.data());
    return frame + text;
}

// A header without its text, for lengths that no real text could have; -5 is sent as ff ff ff fb.
QByteArray length_only(qint32 n_length) {
    QByteArray frame(4, '\0');
    qToBigEndian<qint32>(n_length, frame.data());
    return frame;
}

// The cuts fall on both sides of the four-byte header: left(6) is the header plus "he", left(2) is
// half a header, and "000000" is three of its four bytes. The two bad lengths keep the connection
// open, so the sender really waits for an answer that must not come.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalPeerMessages,
    ::testing::Values(
        MessageCase{"whole", {framed("hello")}, false, true, "hello"},
        MessageCase{"split_in_text", {framed("hello").left(6), framed("hello").mid(6)}, false, true, "hello"},
        MessageCase{
            "split_in_length", {framed("hello").left(2), framed("hello").mid(2)}, false, true, "hello"},
        MessageCase{
            "utf8", {framed(QStringLiteral("grüß 面板").toUtf8())}, false, true, QStringLiteral("grüß 面板")},
        MessageCase{"empty", {framed("")}, false, true, ""},
        MessageCase{"closed_before_length", {QByteArray::fromHex("000000")}, true, false, ""},
        MessageCase{"closed_before_text", {framed("hello").left(6)}, true, false, ""},
        MessageCase{"negative_length", {length_only(-5) + "hello"}, false, false, ""},
        MessageCase{
            "oversized_length", {length_only(QtLocalPeer::kMaxMessageBytes + 1) + "x"}, false, false, ""}),
    [](const ::testing::TestParamInfo<MessageCase> &st_info) { return std::string(st_info.param.p_name); });

// ---- global input signals and file-open events -----------------------------

TEST_F(GuardTest, GlobalInputSignalsComeFromEveryReceiver) {
    QtSingleApplication st_app(kAppId, g_argc, g_argv);
    // A plain object unrelated to the application. Events sent to it still pass through the
    // application's notify, which is where the signals can be raised for any receiver.
    QObject st_receiver;
    int n_moves = 0;
    int n_ends = 0;
    QList<QPointF> lst_begins;
    QList<QPointF> lst_updates;
    QObject::connect(&st_app, &QtSingleApplication::global_mouseMove, [&] { ++n_moves; });
    QObject::connect(&st_app, &QtSingleApplication::global_touchEnd, [&] { ++n_ends; });
    QObject::connect(&st_app, &QtSingleApplication::global_touchBegin,
                     [&](const QPointF &p) { lst_begins << p; });
    QObject::connect(&st_app, &QtSingleApplication::global_touchUpdate,
                     [&](const QPointF &p) { lst_updates << p; });

    QMouseEvent st_press(QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                         Qt::NoModifier);
    QCoreApplication::sendEvent(&st_receiver, &st_press);
    EXPECT_EQ(n_moves, 0);
    QMouseEvent st_move(QEvent::MouseMove, QPointF(2, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&st_receiver, &st_move);
    EXPECT_EQ(n_moves, 1);

    QTouchDevice st_device;
    st_device.setType(QTouchDevice::TouchScreen);
    QTouchEvent::TouchPoint st_first(1);
    st_first.setScreenPos(QPointF(10.5, 20.25));
    QTouchEvent::TouchPoint st_second(2);
    st_second.setScreenPos(QPointF(300, 400));
    // Two points are pressed, yet one position is expected below: the signal carries the screen
    // position of the first point in the event.
    QTouchEvent st_begin(QEvent::TouchBegin, &st_device, Qt::NoModifier, Qt::TouchPointPressed,
                         {st_first, st_second});
    QCoreApplication::sendEvent(&st_receiver, &st_begin);
    // Holds only the second point, so the expected (300, 400) shows that the first entry of the
    // event counts and not the point with the lowest id.
    QTouchEvent st_update(QEvent::TouchUpdate, &st_device, Qt::NoModifier, Qt::TouchPointMoved, {st_second});
    QCoreApplication::sendEvent(&st_receiver, &st_update);
    // An update without points has no position to report; it must neither emit nor read a first
    // element that is not there.
    QTouchEvent st_no_points(QEvent::TouchUpdate, &st_device, Qt::NoModifier, Qt::TouchPointMoved, {});
    QCoreApplication::sendEvent(&st_receiver, &st_no_points);
    QTouchEvent st_end(QEvent::TouchEnd, &st_device, Qt::NoModifier, Qt::TouchPointReleased, {st_first});
    QCoreApplication::sendEvent(&st_receiver, &st_end);
    EXPECT_EQ(lst_begins, QList<QPointF>{QPointF(10.5, 20.25)});
    EXPECT_EQ(lst_updates, QList<QPointF>{QPointF(300, 400)});
    EXPECT_EQ(n_ends, 1);

    QStringList lst_files;
    QObject::connect(&st_app, &QtSingleApplication::fileOpenRequest,
                     [&](const QString &f) { lst_files << f; });
    // Unlike the input events this one is sent to the application object itself, and a true result
    // means that it was handled there.
    QFileOpenEvent st_open(QStringLiteral("/userdata/some file.txt"));
    EXPECT_TRUE(QCoreApplication::sendEvent(&st_app, &st_open));
    EXPECT_EQ(lst_files, QStringList{QStringLiteral("/userdata/some file.txt")});
}

// ---- locked file -----------------------------------------------------------

TEST_F(GuardTest, LockedFileModes) {
    // Locking needs an open descriptor, so a file that was never opened refuses both calls.
    QtLockedFile st_closed(st_scratch_.root() + QStringLiteral("/never-opened"));
    EXPECT_FALSE(st_closed.lock(QtLockedFile::WriteLock));
    EXPECT_FALSE(st_closed.unlock());

    QtLockedFile st_file(st_scratch_.root() + QStringLiteral("/lock"));
    ASSERT_TRUE(st_file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(st_file.lock(QtLockedFile::WriteLock));
    // Asking again for the mode already held succeeds and changes nothing.
    EXPECT_TRUE(st_file.lock(QtLockedFile::WriteLock));
    EXPECT_EQ(st_file.lockMode(), QtLockedFile::WriteLock);
    // The mode changes directly from write to read, with no unlock in between.
    EXPECT_TRUE(st_file.lock(QtLockedFile::ReadLock));
    EXPECT_EQ(st_file.lockMode(), QtLockedFile::ReadLock);
    // Locking with NoLock releases the lock; the unlock below then succeeds although nothing is
    // held any more.
    EXPECT_TRUE(st_file.lock(QtLockedFile::NoLock));
    EXPECT_FALSE(st_file.isLocked());
    EXPECT_TRUE(st_file.unlock());
}

// Under umask 000 another user could otherwise open a lock file and hold its
// lock, keeping Lcd from starting: both lock files are this user's alone.
TEST_F(GuardTest, LockFilesArePrivateWhateverTheUmask) {
    // With an empty mask the requested creation mode reaches the file unchanged, so 0600 below can
    // only come from the code that opens the files. The mask is process-wide and has to be
    // restored.
    mode_t n_old_mask = ::umask(0);
    QString str_stale = st_scratch_.root() + QStringLiteral("/stale-lock");
    // Creates a file that already exists with mode 0666, because a creation mode has no effect on
    // existing files and opening one must narrow it explicitly.
    int n_fd = ::open(str_stale.toLocal8Bit().constData(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(n_fd, 0);
    ::close(n_fd);
    auto mode_of = [](const QString &str_path) {
        struct stat st {};
        // A failed stat yields 07777, which never equals 0600, so a missing file fails the check.
        return ::stat(str_path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 07777) : 07777u;
    };
    {
        QtSingleApplication st_app(kAppId, g_argc, g_argv);
        QtLockedFile st_file(str_stale);
        EXPECT_TRUE(st_file.open(QIODevice::ReadWrite));
        ::umask(n_old_mask);
        EXPECT_EQ(mode_of(SharedTools::instancesLockFilename(QtLocalPeer::appSessionId(kAppId))), 0600u);
        EXPECT_EQ(mode_of(st_scratch_.tmp() + QLatin1Char('/') + socket_of(own_pid()) +
                          QStringLiteral("-lockfile")),
                  0600u);
        EXPECT_EQ(mode_of(str_stale), 0600u);  // one left by an older run
    }
    ::umask(n_old_mask);
}

// Record locks are per process: a lock held by a child process blocks a
// non-waiting lock here until the child lets go.
TEST_F(GuardTest, LockHeldByAnotherProcessIsRefusedWithoutWaiting) {
    QString str_path = st_scratch_.root() + QStringLiteral("/shared-lock");
    QByteArray path = str_path.toLocal8Bit();
    // One pipe for each direction: over the first the child reports that it holds the lock, over
    // the second this process tells it to end.
    int arr_ready[2];
    int arr_release[2];
    ASSERT_EQ(pipe(arr_ready), 0);
    ASSERT_EQ(pipe(arr_release), 0);
    pid_t n_child = fork();
    if (n_child == 0) {
        int n_fd = open(path.constData(), O_RDWR | O_CREAT, 0644);
        // Start and length stay zero; with SEEK_SET that covers the file from its beginning to
        // whatever its end becomes.
        struct flock st_lock {};
        st_lock.l_type = F_WRLCK;
        st_lock.l_whence = SEEK_SET;
        char c = fcntl(n_fd, F_SETLK, &st_lock) == 0 ? 'y' : 'n';
        ssize_t n_io = write(arr_ready[1], &c, 1);
        // Blocks with the lock still held until the parent writes its byte.
        n_io = read(arr_release[0], &c, 1);
        (void)n_io;
        // Ending the process drops its record lock, and _exit skips the cleanup of the test
        // framework and Qt state copied by fork.
        _exit(0);
    }
    char c = 0;
    // Waits until the child has tried to lock; checking earlier could find the file still free.
    ASSERT_EQ(read(arr_ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    QtLockedFile st_file(str_path);
    ASSERT_TRUE(st_file.open(QIODevice::ReadWrite));
    // The false asks not to wait. Even a read lock is refused, since the child's write lock
    // excludes every other one.
    EXPECT_FALSE(st_file.lock(QtLockedFile::ReadLock, false));
    EXPECT_FALSE(st_file.lock(QtLockedFile::WriteLock, false));
    EXPECT_FALSE(st_file.isLocked());
    ASSERT_EQ(write(arr_release[1], "x", 1), 1);
    // The child's lock is certain to be gone only once the child has ended, so the next attempt
    // must come after this.
    waitpid(n_child, nullptr, 0);
    EXPECT_TRUE(st_file.lock(QtLockedFile::WriteLock, false));
    for (int n_fd : {arr_ready[0], arr_ready[1], arr_release[0], arr_release[1]}) {
        close(n_fd);
    }
}

int main(int argc, char **argv) {
    // Has to be set before the first application object is created, which each test does for
    // itself; Qt then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
