// Opening a record store on the private test server, and what happens when its connection is lost.
#include "PgStore.h"
#include "PgTestServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <libpq-fe.h>

namespace {

constexpr int kVersion = 5;

// A password for this run only, never printed.
QString RunPassword()
{
    static const QString password = QString::number(QRandomGenerator::global()->generate64(), 36);
    return password;
}

// A fresh database with a store_version table, roles for the cases, and a password file whose
// path PGPASSFILE names for the cases that read it.
class PgStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        db = PgTestServer::CreateDatabase(&error);
        ASSERT_FALSE(db.isEmpty()) << error.toStdString();
        admin = PQconnectdb(PgTestServer::ConnInfo(db).toUtf8().constData());
        ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
        station = QStringLiteral("st_%1").arg(db);
        runAdmin(QStringLiteral("create table store_version (version integer not null); insert into store_version values (%1);"
                                "create table readings (n integer);"
                                "create role %2 login in role pwlogin password '%3';"
                                "grant select, insert on store_version, readings to %2;")
                     .arg(kVersion)
                     .arg(station, RunPassword()));
        ASSERT_TRUE(passDir.isValid());
        writePassFile(RunPassword());
    }
    void TearDown() override
    {
        if (admin)
            PQfinish(admin);
        qunsetenv("PGPASSFILE");
    }

    void runAdmin(const QString& sql)
    {
        PGresult* r = PQexec(admin, sql.toUtf8().constData());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        EXPECT_TRUE(ok) << PQresultErrorMessage(r);
        PQclear(r);
    }
    void writePassFile(const QString& password)
    {
        const QString path = passDir.filePath(QStringLiteral("pgpass"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("*:*:*:%1:%2\n").arg(station, password).toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        qputenv("PGPASSFILE", path.toUtf8());
    }
    QString stationConnInfo() const { return PgTestServer::ConnInfo(db, station); }
    void terminate(int pid)
    {
        runAdmin(QStringLiteral("select pg_terminate_backend(%1, 5000)").arg(pid));
    }

    QString db;
    QString station;
    PGconn* admin = nullptr;
    QTemporaryDir passDir;
};

struct OpenCase {
    const char* name;
    const char* adminSql;    // run before opening; %1 is the station role
    const char* connection;  // %1: the station's connection text; empty: as it is
    const char* password;    // written to the password file; null: the right one
    PgStore::Failure failure;
    const char* words;       // in the error text
};

class PgStoreOpen : public PgStoreTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PgStoreOpen, SaysWhyItCannotOpen)
{
    const OpenCase& c = GetParam();
    if (*c.adminSql)
        runAdmin(QString::fromUtf8(c.adminSql).replace(QLatin1String("%1"), station));
    if (c.password && !*c.password)
        qputenv("PGPASSFILE", passDir.filePath(QStringLiteral("none")).toUtf8());
    else if (c.password)
        writePassFile(QString::fromUtf8(c.password));
    QString connection = QString::fromUtf8(c.connection);
    if (connection.contains(QLatin1String("%1")))
        connection = connection.arg(stationConnInfo());
    PgStore store;
    QString error;
    const bool opened = store.Open(connection, kVersion, &error);
    EXPECT_EQ(opened, c.failure == PgStore::Failure::None) << error.toStdString();
    EXPECT_EQ(store.LastFailure(), c.failure) << error.toStdString();
    EXPECT_EQ(store.IsOpen(), opened);
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.words))) << error.toStdString();
    EXPECT_FALSE(error.contains(RunPassword()));
    EXPECT_FALSE(error.contains(QStringLiteral("wrong-pw-7")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PgStoreOpen,
    ::testing::Values(
        OpenCase{"opens", "", "%1", nullptr, PgStore::Failure::None, ""},
        OpenCase{"serverAway", "", "host=/nonexistent-socket-dir port=1 dbname=x", nullptr, PgStore::Failure::Unreachable,
                 "无法连接记录库服务器：connection to server on socket"},
        OpenCase{"passwordInSettings", "", "%1 password=wrong-pw-7", nullptr, PgStore::Failure::Settings, "不能写密码"},
        OpenCase{"passwordInUri", "", "postgresql://someone:wrong-pw-7@localhost/x", nullptr, PgStore::Failure::Settings,
                 "不能写密码"},
        OpenCase{"unreadableText", "", "%1 dbname='open", nullptr, PgStore::Failure::Settings, "无法识别"},
        OpenCase{"noPasswordFile", "", "%1", "", PgStore::Failure::NoPassword, "要求密码"},
        OpenCase{"wrongPassword", "", "%1", "wrong-pw-7", PgStore::Failure::WrongPassword, "不接受"},
        OpenCase{"notAStore", "drop table store_version", "%1", nullptr, PgStore::Failure::NotAStore, "create_store.sql"},
        OpenCase{"twoVersionRows", "insert into store_version values (5)", "%1", nullptr, PgStore::Failure::NotAStore,
                 "实有 2 行"},
        OpenCase{"noReadRight", "revoke select on store_version from %1", "%1", nullptr, PgStore::Failure::NoRights,
                 "没有读取记录库的权限"},
        OpenCase{"olderStore", "update store_version set version=4", "%1", nullptr, PgStore::Failure::OlderStore,
                 "记录库版本 4 低于本程序的版本 5"},
        OpenCase{"newerStore", "update store_version set version=6", "%1", nullptr, PgStore::Failure::NewerStore,
                 "记录库版本 6 高于本程序支持的版本 5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PgStoreTest, LostConnectionIsMadeAgainOnceBetweenStatements)
{
    PgStore store;
    QString error;
    ASSERT_TRUE(store.Open(stationConnInfo(), kVersion, &error)) << error.toStdString();
    const int first = store.BackendPid();
    terminate(first);
    PgResult r = store.Exec("select count(*) from readings", &error);
    ASSERT_TRUE(r.Ok()) << error.toStdString();
    EXPECT_EQ(store.Reconnects(), 1);
    EXPECT_NE(store.BackendPid(), first);

    // When the server will not take it back, the statement says so.
    runAdmin(QStringLiteral("revoke connect on database %1 from public").arg(db));
    terminate(store.BackendPid());
    r = store.Exec("select count(*) from readings", &error);
    EXPECT_FALSE(r.Ok());
    EXPECT_TRUE(error.contains(QStringLiteral("重新连接未成功"))) << error.toStdString();
    EXPECT_EQ(store.Reconnects(), 1);
}

TEST_F(PgStoreTest, TransactionCutShortLeavesNothingAndIsNotResumed)
{
    PgStore store;
    QString error;
    ASSERT_TRUE(store.Open(stationConnInfo(), kVersion, &error)) << error.toStdString();
    ASSERT_TRUE(store.Begin(&error)) << error.toStdString();
    ASSERT_TRUE(store.Exec("insert into readings values (1)", &error).Ok()) << error.toStdString();
    terminate(store.BackendPid());
    // The rest of the transaction must not go on in a new session as if nothing happened.
    EXPECT_FALSE(store.Exec("insert into readings values (2)", &error).Ok());
    EXPECT_TRUE(error.contains(QStringLiteral("事务中断开"))) << error.toStdString();
    EXPECT_FALSE(store.Commit(&error));
    store.Rollback();
    PgResult r = store.Exec("select count(*) from readings", &error);
    ASSERT_TRUE(r.Ok()) << error.toStdString();
    EXPECT_EQ(r.Number(0, 0), 0);
}

TEST_F(PgStoreTest, FailedStatementMakesCommitFailAndRightsAreNamed)
{
    PgStore store;
    QString error;
    ASSERT_TRUE(store.Open(stationConnInfo(), kVersion, &error)) << error.toStdString();
    ASSERT_TRUE(store.Begin(&error)) << error.toStdString();
    ASSERT_TRUE(store.Exec("insert into readings values ($1)", {qint64(1)}, &error).Ok()) << error.toStdString();
    // The role may insert but not delete.
    PgResult denied = store.Exec("delete from readings", &error);
    EXPECT_EQ(denied.SqlState().toStdString(), "42501");
    EXPECT_TRUE(error.contains(QStringLiteral("没有这项操作的权限"))) << error.toStdString();
    EXPECT_FALSE(store.Commit(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("全部改动已撤销"))) << error.toStdString();
    PgResult r = store.Exec("select count(*) from readings", &error);
    ASSERT_TRUE(r.Ok()) << error.toStdString();
    EXPECT_EQ(r.Number(0, 0), 0);
}

} // namespace
