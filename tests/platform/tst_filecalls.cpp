/*
 * Tests the POSIX file calls against real entries in a fresh temporary folder. openFolder must
 * open only what is a folder once links are followed, with close-on-exec set, and must not block
 * on a pipe. forEachEntryName must report each name of an open folder once, from the first entry
 * on each call, and return false for a descriptor that is no folder. realPath must give the
 * system's own name for a path, or nothing when any part is missing. The helper make builds each
 * kind of entry, and names collects a listing in sorted order.
 */
#include "platform/posix/FileCalls.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using qm::UniqueFd;

namespace {

// Makes `name` below `root` as the kind says: a folder, a file, a pipe, a link to a
// folder, a link to nothing; "missing" makes nothing.
bool make(const QByteArray &root, const QByteArray &name, const QString &kind)
{
    // For "link to a folder" the target is made beside the link, and the link holds only the
    // relative name: name "entry" gives the folder root/entry.target and the link root/entry
    // pointing to "entry.target".
    const QByteArray path = root + '/' + name;
    if (kind == QLatin1String("folder"))
        return ::mkdir(path.constData(), 0755) == 0;
    if (kind == QLatin1String("file")) {
        const UniqueFd file(::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        return file.isOpen();
    }
    if (kind == QLatin1String("pipe"))
        return ::mkfifo(path.constData(), 0644) == 0;
    if (kind == QLatin1String("link to a folder"))
        return ::mkdir(QByteArray(path + ".target").constData(), 0755) == 0
               && ::symlink(QByteArray(name + ".target").constData(), path.constData()) == 0;
    if (kind == QLatin1String("link to nothing"))
        return ::symlink("nowhere", path.constData()) == 0;
    // An unknown kind returns false, so a mistyped row fails its QVERIFY; "missing" succeeds while
    // making nothing.
    return kind == QLatin1String("missing");
}

// `listed`, when given, gets forEachEntryName's own result. The names are sorted because a
// folder's listing order is not fixed, so callers can compare with a sorted list.
QByteArrayList names(int folder, bool *listed = nullptr)
{
    QByteArrayList found;
    const bool ok = qm::forEachEntryName(folder, [&found](const char *name) { found.append(name); });
    if (listed)
        *listed = ok;
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

class TestFileCalls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openFolder_data();
    void openFolder();
    void listsEveryEntryFromTheFirst();
    void entriesRemovedWhileListed();
    void nothingListedWithoutAFolder();
    void realPath_data();
    void realPath();
};

void TestFileCalls::openFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");

    QTest::newRow("a folder") << "folder" << true;
    QTest::newRow("a link to a folder") << "link to a folder" << true;
    QTest::newRow("a file") << "file" << false;
    // Nobody writes to the pipe: an open that waited for a writer would never return.
    QTest::newRow("a pipe, without waiting for a writer") << "pipe" << false;
    QTest::newRow("a link to nothing") << "link to nothing" << false;
    QTest::newRow("nothing at all") << "missing" << false;
}

void TestFileCalls::openFolder()
{
    QFETCH(QString, kind);
    QFETCH(bool, opens);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray path = QFile::encodeName(root.path());
    QVERIFY(make(path, "entry", kind));

    const UniqueFd folder = qm::openFolder(path + "/entry");
    QCOMPARE(folder.isOpen(), opens);
    if (opens) {
        struct stat st;
        // For the link row this proves the descriptor is the folder the link points to, not the
        // link.
        QVERIFY(::fstat(folder.get(), &st) == 0 && S_ISDIR(st.st_mode));
        // The descriptor must carry close-on-exec.
        QVERIFY(::fcntl(folder.get(), F_GETFD) & FD_CLOEXEC);
    }
}

void TestFileCalls::listsEveryEntryFromTheFirst()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray path = QFile::encodeName(root.path());
    // "caf\xe9" is not valid UTF-8, so the listing must pass names through as raw bytes.
    for (const char *name : {"a", ".hidden", "caf\xe9"})
        QVERIFY(make(path, name, QStringLiteral("file")));
    QVERIFY(make(path, "sub", QStringLiteral("folder")));

    const UniqueFd folder = qm::openFolder(path);
    QVERIFY(folder.isOpen());
    // "." and ".." are listed too, and byte order puts ".hidden" after "..".
    const QByteArrayList expected{".", "..", ".hidden", "a", "caf\xe9", "sub"};
    bool listed = false;
    QCOMPARE(names(folder.get(), &listed), expected);
    QVERIFY(listed);
    // A folder listed before is listed again from its first entry, and stays open.
    QCOMPARE(names(folder.get()), expected);
    // F_GETFD still succeeding shows that two listings left the descriptor open.
    QVERIFY(::fcntl(folder.get(), F_GETFD) >= 0);
}

void TestFileCalls::entriesRemovedWhileListed()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray path = QFile::encodeName(root.path());
    // The callback unlinks every "f" file as it is reported, so the folder shrinks while it is
    // being read.
    const int count = 300;
    for (int i = 0; i < count; ++i)
        QVERIFY(make(path, "f" + QByteArray::number(i), QStringLiteral("file")));

    const UniqueFd folder = qm::openFolder(path);
    QVERIFY(folder.isOpen());
    QSet<QByteArray> seen;
    const bool listed = qm::forEachEntryName(folder.get(), [&](const char *name) {
        const QByteArray entry(name);
        // A name reported twice would fail here.
        QVERIFY(!seen.contains(entry));
        seen.insert(entry);
        if (entry.startsWith('f'))
            QVERIFY(::unlinkat(folder.get(), name, 0) == 0);
    });
    QVERIFY(listed);
    // 302 names: the 300 files plus "." and "..", each seen once even though the files vanish
    // mid-listing.
    QCOMPARE(seen.size(), qsizetype(count + 2));
    QCOMPARE(names(folder.get()), (QByteArrayList{".", ".."}));
}

void TestFileCalls::nothingListedWithoutAFolder()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QByteArray path = QFile::encodeName(root.path());
    QVERIFY(make(path, "file", QStringLiteral("file")));
    const UniqueFd file(::open(QByteArray(path + "/file").constData(), O_RDONLY | O_CLOEXEC));
    QVERIFY(file.isOpen());

    // -1 and a plain file's descriptor must both give no names. listed starts true, so a false can
    // only come from the call.
    for (const int fd : {-1, file.get()}) {
        bool listed = true;
        QVERIFY(names(fd, &listed).isEmpty());
        QVERIFY(!listed);
    }
}

void TestFileCalls::realPath_data()
{
    QTest::addColumn<QByteArray>("path"); // below the test's folder
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("real"); // below the test's folder, as the system names it

    QTest::newRow("a folder") << QByteArray("sub") << true << QByteArray("/sub");
    QTest::newRow("through a link") << QByteArray("link/inner") << true << QByteArray("/sub/inner");
    QTest::newRow("dots and doubled slashes")
        << QByteArray("./sub//inner/../inner/.") << true << QByteArray("/sub/inner");
    // The link leads to sub/inner, and two steps up from there reach the test's folder itself, so
    // the expected name is base plus the empty suffix.
    QTest::newRow("up through a link") << QByteArray("link/inner/../..") << true << QByteArray();
    QTest::newRow("a link to nothing") << QByteArray("dangling") << false << QByteArray();
    // Nothing is returned when a component on the way is missing.
    QTest::newRow("below a missing folder") << QByteArray("missing/inner") << false << QByteArray();
}

void TestFileCalls::realPath()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, exists);
    QFETCH(QByteArray, real);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The test's folder as the system names it: the temporary folder may lie behind a link.
    const std::optional<QByteArray> base = qm::realPath(QFile::encodeName(root.path()));
    QVERIFY(base);
    QVERIFY(::mkdir(QByteArray(*base + "/sub").constData(), 0755) == 0);
    QVERIFY(::mkdir(QByteArray(*base + "/sub/inner").constData(), 0755) == 0);
    QVERIFY(::symlink("sub", QByteArray(*base + "/link").constData()) == 0);
    QVERIFY(::symlink("nowhere", QByteArray(*base + "/dangling").constData()) == 0);

    // base is already resolved, so any link in the temporary folder's own path cannot make the
    // comparison differ.
    const std::optional<QByteArray> found = qm::realPath(*base + '/' + path);
    QCOMPARE(found.has_value(), exists);
    if (exists)
        QCOMPARE(*found, *base + real);
}

QTEST_GUILESS_MAIN(TestFileCalls)
#include "tst_filecalls.moc"
