#include "TempArchive.h"

#include "store/Database.h"
#include "store/ServerSettings.h"
#include "store/Statements.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>

using namespace store;
using testing::TempArchive;

// Two workstations on one archive, and a server that goes away under one of them. Each
// workstation is a connection of its own, as two copies of the program would have.
class TestWorkstations : public QObject {
    Q_OBJECT

    static QString failureOf(const std::function<void()> &work)
    {
        try {
            work();
        } catch (const StoreError &e) {
            return e.description();
        }
        return QString();
    }

    static void addRecords(TempArchive &a, int n, int nameLength = 8)
    {
        Connection c(a.path());
        Transaction t(c);
        QVector<TableRow> batch;
        for (int i = 1; i <= n; ++i) {
            batch.push_back({i, {QStringLiteral("外科"), QString::number(100000 + i),
                                 QStringLiteral("病案%1").arg(i) + QString(nameLength, QLatin1Char('x')), QString(),
                                 QString()}});
            if (batch.size() == 100 || i == n) {
                insertTableRows(c, ArchiveTable::Detail, batch);
                batch.clear();
            }
        }
        continueRowIdentities(c);
        t.commit();
    }

    // Ends the server's session of that connection, as a server stopped by its
    // administrator (pg_ctl stop -m fast) or a crashed server process does.
    static qint64 sessionOf(Connection &c)
    {
        QSqlQuery q = c.run(QStringLiteral("SELECT pg_backend_pid()"));
        return c.next(q) ? q.value(0).toLongLong() : 0;
    }

    static void endSession(const QString &path, qint64 pid)
    {
        Connection administrator(path);
        QSqlQuery ended = administrator.run(QStringLiteral("SELECT pg_terminate_backend(?, 5000)"), {pid});
        QVERIFY(administrator.next(ended));
        QVERIFY(ended.value(0).toBool());
    }

    const QString kLost = QStringLiteral("与病案数据库服务器的连接中断了");

private slots:
    // Before init() shortens it: a workstation waits 5 s for another's lock, on a file
    // and on a server alike.
    void initTestCase()
    {
        QVERIFY(serverSettings(QStringLiteral("postgresql:///casearchive")).endsWith(QStringLiteral("options='-c jit=off -c lock_timeout=5000'")));
    }

    void init() { setBusyTimeout(200); }
    void cleanup() { setBusyTimeout(5000); }

    void aDeleteAgainstAReload()
    {
        TempArchive a;
        a.addType(QStringLiteral("外科"));
        addRecords(a, 300);
        Connection reader(a.path());
        QStringList seen;
        QString failure;
        forEachRecord(reader, {}, [&](const QString &, const RecordHead &h) {
            seen << h.name;
            if (seen.size() == 1)
                failure = failureOf([&] {
                    Connection other(a.path());
                    Transaction t(other);
                    deleteRecordsOfType(other, QStringLiteral("外科"));
                    t.commit();
                });
        });
        // The reload reads the archive whole, as it was when the reload began.
        QCOMPARE(seen.size(), 300);
        if (testing::onServer()) {
            // The server lets the other workstation delete meanwhile.
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(a.count(QStringLiteral("Detail")), 0);
        } else {
            // The file makes it wait for the read, and tells it so when the wait is over.
            QVERIFY2(failure.startsWith(QStringLiteral("病案数据库正被其他程序使用")), qPrintable(failure));
            QCOMPARE(a.count(QStringLiteral("Detail")), 300);
        }
        // The next reload shows what the archive holds now.
        int now = 0;
        forEachRecord(reader, {}, [&](const QString &, const RecordHead &) { ++now; });
        QCOMPARE(now, a.count(QStringLiteral("Detail")));
    }

    void twoSavesTakeTurns()
    {
        TempArchive a;
        Connection first(a.path());
        Connection second(a.path());
        {
            Transaction t(first);
            insertRecord(first, {0, QStringLiteral("外科"), QStringLiteral("1"), QStringLiteral("甲"), {}, {}});
            // The second workstation waits for the first to finish, then says it is busy.
            const QString busy = failureOf([&] {
                Transaction t2(second);
                insertRecord(second, {0, QStringLiteral("外科"), QStringLiteral("1"), QStringLiteral("乙"), {}, {}});
                t2.commit();
            });
            QVERIFY2(busy.contains(QStringLiteral("正被其他")), qPrintable(busy));
            QVERIFY2(busy.contains(QStringLiteral("请稍后再试")), qPrintable(busy));
            t.commit();
        }
        // Once the first has saved, the second saves, and it sees the first one's record.
        {
            Transaction t2(second);
            QCOMPARE(countRecordsWithNumber(second, QStringLiteral("1")), 1);
            insertRecord(second, {0, QStringLiteral("外科"), QStringLiteral("2"), QStringLiteral("乙"), {}, {}});
            t2.commit();
        }
        QCOMPARE(a.count(QStringLiteral("Detail")), 2);
    }

    void aRenameAgainstASave()
    {
        TempArchive a;
        a.addType(QStringLiteral("外科"));
        a.addRecord(QStringLiteral("外科"), QStringLiteral("1"), QStringLiteral("甲"));
        Connection renaming(a.path());
        Connection saving(a.path());
        QString busy;
        {
            Transaction t(renaming);
            renameTypeInCatalog(renaming, QStringLiteral("外科"), QStringLiteral("普外科"));
            renameTypeInRecords(renaming, QStringLiteral("外科"), QStringLiteral("普外科"));
            busy = failureOf([&] {
                Transaction t2(saving);
                deleteRecordRows(saving, QStringLiteral("1"));
                insertRecord(saving, {0, QStringLiteral("外科"), QStringLiteral("1"), QStringLiteral("甲改"), {}, {}});
                t2.commit();
            });
            t.commit();
        }
        QVERIFY2(busy.contains(QStringLiteral("正被其他")), qPrintable(busy));
        // Nothing of the refused save went in; the rename is whole.
        QCOMPARE(readTypes(saving), QStringList{QStringLiteral("普外科")});
        const auto rows = readRecord(saving, QStringLiteral("1"));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].typeName, QStringLiteral("普外科"));
        QCOMPARE(rows[0].name, QStringLiteral("甲"));
    }

    void aWriterHoldsTheLockFromItsFirstStatement()
    {
        TempArchive a;
        a.addRecord(QStringLiteral("外科"), QStringLiteral("1"), QStringLiteral("甲"));
        Connection first(a.path());
        Connection second(a.path());
        {
            Transaction t(first);
            // Only read so far: a save checks its number before it writes anything.
            QCOMPARE(countRecordsWithNumber(first, QStringLiteral("2")), 0);
            // A second writer is turned away at its start, not after its own reads.
            const QString busy = failureOf([&] { Transaction t2(second); });
            QVERIFY2(busy.contains(QStringLiteral("正被其他")), qPrintable(busy));
            QVERIFY2(busy.contains(QStringLiteral("请稍后再试")), qPrintable(busy));
            insertRecord(first, {0, QStringLiteral("外科"), QStringLiteral("2"), QStringLiteral("乙"), {}, {}});
            t.commit();
        }
        QCOMPARE(a.count(QStringLiteral("Detail")), 2);
    }

    // No server needed: what libpq is handed for an address.
    void theWaitsForAServerAreBoundedUnlessTheAddressSetsThem()
    {
        const QStringList plain = serverSettings(QStringLiteral("postgresql://dbserver/casearchive?user=clerk"))
                                      .split(QLatin1Char(' '));
        for (const char *setting : {"host='dbserver'", "dbname='casearchive'", "user='clerk'", "connect_timeout='10'",
                                    "keepalives_idle='30'", "keepalives_interval='10'", "keepalives_count='3'"})
            QVERIFY2(plain.contains(QLatin1String(setting)), setting);
        // init() shortened the lock wait to 200 ms for these tests.
        QVERIFY(plain.join(QLatin1Char(' ')).endsWith(QStringLiteral("options='-c jit=off -c lock_timeout=200'")));

        // The address's own settings are kept, once, and its options between the JIT's and
        // the lock wait, so that they may turn the JIT on again.
        const QString own = serverSettings(QStringLiteral(
            "postgresql://dbserver/casearchive?user=clerk&connect_timeout=3&keepalives_idle=120&options=-c%20work_mem%3D8MB"));
        QCOMPARE(own.count(QStringLiteral("connect_timeout=")), 1);
        QVERIFY2(own.contains(QStringLiteral("connect_timeout='3'")), qPrintable(own));
        QCOMPARE(own.count(QStringLiteral("keepalives_idle=")), 1);
        QVERIFY2(own.contains(QStringLiteral("keepalives_idle='120'")), qPrintable(own));
        QVERIFY2(own.contains(QStringLiteral("keepalives_count='3'")), qPrintable(own));
        QVERIFY2(own.contains(QStringLiteral("options='-c jit=off -c work_mem=8MB -c lock_timeout=200'")), qPrintable(own));

        const QString refused = failureOf([] { serverSettings(QStringLiteral("postgresql:///casearchive?password=x")); });
        QCOMPARE(refused, QStringLiteral("地址中不能写口令。请把口令写入该用户的 ~/.pgpass 文件（或由服务器信任该用户）。"));
    }

    void anAddressWithAPasswordIsNeverRepeated()
    {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("no PostgreSQL driver");
        const QString refused = failureOf([] { Connection c(QStringLiteral("postgresql://clerk:geheim9@localhost/archive")); });
        QVERIFY2(refused.startsWith(QStringLiteral("病案数据库的地址“postgresql://clerk:***@localhost/archive”不能使用：")),
                 qPrintable(refused));
        QVERIFY2(!refused.contains(QStringLiteral("geheim9")), qPrintable(refused));
        // Among the address's settings, and where the parser quotes it in its own words.
        for (const QString &address : {QStringLiteral("postgresql://clerk@localhost/archive?password=geheim9&sslmode=disable"),
                                       QStringLiteral("postgresql://clerk:geheim9%zz@localhost/archive"),
                                       QStringLiteral("postgresql://clerk:geheim9%41@localhost/archive")}) {
            const QString told = failureOf([&] { Connection c(address); });
            QVERIFY2(!told.isEmpty(), qPrintable(address));
            QVERIFY2(told.contains(QStringLiteral("***")), qPrintable(told));
            QVERIFY2(!told.contains(QStringLiteral("geheim")), qPrintable(told));
        }
        QCOMPARE(maskPasswords(QStringLiteral("“postgres://a:b@c@h:5432/d?user=x&password=p&x=1”")),
                 QStringLiteral("“postgres://a:***@h:5432/d?user=x&password=***&x=1”"));
        QCOMPARE(maskPasswords(QStringLiteral("postgresql://clerk@h/db postgresql://h:5432/db /data/file.dat")),
                 QStringLiteral("postgresql://clerk@h/db postgresql://h:5432/db /data/file.dat"));

        // The tool at the terminal says no more.
        const QString tool = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("casearchive-admin"));
        if (!QFileInfo(tool).isExecutable())
            QSKIP("casearchive-admin is not built beside the tests");
        QProcess p;
        p.start(tool, {QStringLiteral("operator"), QStringLiteral("postgresql://clerk:geheim9@localhost/archive"),
                       QStringLiteral("甲")});
        QVERIFY(p.waitForFinished(60000));
        const QString printed = QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
        QVERIFY2(p.exitCode() == 1, qPrintable(printed));
        QVERIFY2(printed.contains(QStringLiteral("postgresql://clerk:***@localhost/archive")), qPrintable(printed));
        QVERIFY2(!printed.contains(QStringLiteral("geheim9")), qPrintable(printed));
    }

    // ---- a server that goes away ----

    void aServerGoneMidWriteLosesNothingCommitted()
    {
        if (!testing::onServer())
            QSKIP("a server's connection");
        TempArchive a;
        a.addType(QStringLiteral("外科"));
        a.addRecord(QStringLiteral("外科"), QStringLiteral("1"), QStringLiteral("已保存"));
        Connection c(a.path());
        QString lost;
        {
            Transaction t(c);
            insertRecord(c, {0, QStringLiteral("外科"), QStringLiteral("2"), QStringLiteral("未保存"), {}, {}});
            endSession(a.path(), sessionOf(c));
            lost = failureOf([&] { insertPhoto(c, QStringLiteral("2"), QStringLiteral("/p.jpg")); });
            QVERIFY(c.connectionLost());
        }
        QVERIFY2(lost.startsWith(kLost), qPrintable(lost));
        QVERIFY2(lost.contains(QStringLiteral("已经保存的内容不受影响")), qPrintable(lost));
        QCOMPARE(a.count(QStringLiteral("Detail")), 1);
        QCOMPARE(a.count(QStringLiteral("photo")), 0);
        // Every later statement on the broken connection says the same, and a new
        // connection works as before.
        QVERIFY(failureOf([&] { readTypes(c); }).startsWith(kLost));
        Connection again(a.path());
        QCOMPARE(readRecord(again, QStringLiteral("1")).size(), 1);
    }

    void aServerGoneAtTheCommitIsToldAsUncertain()
    {
        if (!testing::onServer())
            QSKIP("a server's connection");
        TempArchive a;
        Connection c(a.path());
        const QString uncertain = failureOf([&] {
            Transaction t(c);
            insertType(c, QStringLiteral("外科"));
            endSession(a.path(), sessionOf(c));
            t.commit();
        });
        QVERIFY2(uncertain.contains(QStringLiteral("无法确定这次修改是否已经保存")), qPrintable(uncertain));
        QCOMPARE(a.count(QStringLiteral("Catalog")), 0);
    }

    void aServerGoneMidReadIsNeverAShortRead()
    {
        if (!testing::onServer())
            QSKIP("a server's connection");
        TempArchive a;
        addRecords(a, 40000, 100); // more than the connection holds in its buffers
        Connection c(a.path());
        const qint64 session = sessionOf(c);
        int seen = 0;
        const QString lost = failureOf([&] {
            forEachRecord(c, {}, [&](const QString &, const RecordHead &) {
                if (++seen == 1)
                    endSession(a.path(), session);
            });
        });
        QVERIFY2(lost.startsWith(kLost), qPrintable(lost));
        QVERIFY(seen < 40000);
    }

    void anUnreachableServerIsToldFromARefusal()
    {
        if (!testing::onServer())
            QSKIP("server addresses");
        const QString nowhere = failureOf([] { Connection c(QStringLiteral("postgresql:///archive?host=/nonexistent-folder")); });
        QVERIFY2(nowhere.startsWith(QStringLiteral("无法连接病案数据库服务器“postgresql:///archive?host=/nonexistent-folder”：服务器没有响应")),
                 qPrintable(nowhere));
        const QString noDatabase = testing::serverAddress(QStringLiteral("no_such_archive"));
        const QString refused = failureOf([&] { Connection c(noDatabase); });
        QVERIFY2(refused.startsWith(QStringLiteral("病案数据库服务器拒绝了“") + noDatabase), qPrintable(refused));
        QVERIFY2(refused.contains(QStringLiteral("no_such_archive")), qPrintable(refused)); // the server's own words
        const QString withPassword = failureOf([] { Connection c(QStringLiteral("postgresql://clerk:secret@localhost/archive")); });
        QVERIFY2(withPassword.contains(QStringLiteral("地址中不能写口令")), qPrintable(withPassword));
        QVERIFY2(withPassword.contains(QStringLiteral("~/.pgpass")), qPrintable(withPassword));
    }

    void theServersRefusalsInTheFilesWords()
    {
        if (!testing::onServer())
            QSKIP("the server's own failures");
        TempArchive a;
        const QString readOnly = failureOf([&] {
            Connection c(a.path());
            c.run(QStringLiteral("SET default_transaction_read_only = on"));
            Transaction t(c);
            insertType(c, QStringLiteral("内科"));
            t.commit();
        });
        QVERIFY2(readOnly.startsWith(QStringLiteral("病案数据库服务器只允许读取，无法写入。")), qPrintable(readOnly));
        QVERIFY2(readOnly.contains(QStringLiteral("（技术信息：")), qPrintable(readOnly));

        // A login the server knows that was given no rights on the archive.
        const QString role = QStringLiteral("clerk_%1").arg(QCoreApplication::applicationPid());
        a.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
        const QString address = a.path().replace(QRegularExpression(QStringLiteral("user=[^&]*")),
                                                 QStringLiteral("user=") + role);
        const QString denied = failureOf([&] {
            Connection c(address);
            readTypes(c);
        });
        a.exec(QStringLiteral("DROP ROLE %1").arg(role));
        QVERIFY2(denied.startsWith(QStringLiteral("没有访问病案数据库的权限。")), qPrintable(denied));
        QCOMPARE(a.count(QStringLiteral("Catalog")), 0);
    }
};

QTEST_MAIN(TestWorkstations)
#include "tst_workstations.moc"
