#pragma once
// The two kinds of archive: an SQLite file (the default) and a database on a PostgreSQL
// server, named by a connection address. The statements are one set for both; what the
// two engines spell differently is collected here and nowhere else.
#include <QString>
#include <QStringList>

namespace store {

enum class Backend { SQLite, PostgreSQL };

// True when the archive location is a server address ("postgresql://..." or
// "postgres://...") rather than the path of a file.
bool isServerAddress(const QString &location);
Backend backendFor(const QString &location);
// The text with the password of every server address in it shown as "***"
// ("postgresql://clerk:***@host/db", "...?password=***"): messages name addresses,
// never what unlocks them.
QString maskPasswords(const QString &text);
// The passwords a server address spells out, as written and percent-decoded, for
// taking out of a text that quotes them some other way.
QStringList passwordsIn(const QString &location);

class Dialect {
public:
    static const Dialect &of(Backend backend);
    Backend backend() const { return m_backend; }

    // left = right with the letters A-Z matched without regard to case, and every other
    // character exactly: SQLite's NOCASE, which both engines apply, so that an archive
    // copied from one to the other tells the same names apart.
    QString sameText(const QString &left, const QString &right = QStringLiteral("?")) const;
    // column contains the bound pattern of containsPattern (LIKE ... ESCAPE '\'), letter
    // case ignored as by sameText.
    QString containsText(const QString &column) const;

    // Begins a write: waits for any other writer to finish (up to the lock timeout) and
    // then holds the archive's write lock until commit or rollback.
    QStringList beginWrite() const;
    // Begins a read that sees one state of the archive to its end.
    QString beginRead() const;

    // The tables, columns and indexes of a new archive. Each table has the row identity
    // "rowid": SQLite's own, a column placed last on the server so that reading User by
    // position still finds UID, PWD and 权限 first.
    QStringList schema() const;
    // The archive's tables (one column, the name as stored), ordered by name.
    QString tablesQuery() const;
    // The columns of table User (one column, the name), in their order.
    QString userColumnsQuery() const;

private:
    explicit Dialect(Backend backend) : m_backend(backend) {}
    Backend m_backend;
};

} // namespace store
