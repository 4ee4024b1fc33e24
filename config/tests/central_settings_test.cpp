#include "config/central_settings.h"

#include "core/testing/temp_folder.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

namespace nobrel::config {
namespace {

using ::testing::HasSubstr;

TEST(CentralSettings, ReadFromTheConfigurationWithTheTillsIdentity)
{
    testing::TempFolder folder;
    folder.write("konfigurace.ini", "Nadpis\n"
                                    "dic_popl = \"CZ123\";\n"
                                    "id_provoz = \"7\";\n"
                                    "id_pokl = \"kasa-2\";\n"
                                    "centralni_denik = \"host=server port=5433 dbname=obchod user=kasa sslmode=require\";\n"
                                    "centralni_denik_heslo_soubor = \"heslo.txt\";\n");
    const auto settings = read_central_settings(folder.path());
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->centralni_denik, "host=server port=5433 dbname=obchod user=kasa sslmode=require");
    EXPECT_EQ(settings->centralni_denik_heslo_soubor, "heslo.txt");
    EXPECT_EQ(settings->till, (storage::TillIdentity{"CZ123", "7", "kasa-2"}));

    folder.write("konfigurace.ini", "Nadpis\nid_pokl = \"kasa-2\";\ncentralni_denik = \"  \";\n");
    EXPECT_FALSE(read_central_settings(folder.path()));
}

TEST(CentralSettings, ThePasswordComesFromAFileOnlyItsOwnerReads)
{
    testing::TempFolder folder;
    folder.write("heslo.txt", "tajne 'heslo'\\x\n");
    ::chmod((folder / "heslo.txt").c_str(), 0600);
    std::string problem;
    const auto connection =
        central_connection({"host=server dbname=obchod user=kasa", "heslo.txt", {}}, folder.path(), problem);
    ASSERT_TRUE(connection) << problem;
    EXPECT_EQ(*connection, "host=server dbname=obchod user=kasa connect_timeout=5 tcp_user_timeout=10000 keepalives_idle=30 keepalives_interval=10 keepalives_count=3 sslmode=verify-full sslrootcert=/etc/ssl/certs/ca-certificates.crt "
                           "password='tajne \\'heslo\\'\\\\x'");

    const auto pgpass = central_connection({"host=server dbname=obchod connect_timeout=2 tcp_user_timeout=500 "
                                            "keepalives_idle=5 keepalives_interval=1 keepalives_count=2 sslmode=require",
                                            "", {}},
                                           folder.path(), problem);
    ASSERT_TRUE(pgpass);
    EXPECT_EQ(*pgpass, "host=server dbname=obchod connect_timeout=2 tcp_user_timeout=500 keepalives_idle=5 "
                       "keepalives_interval=1 keepalives_count=2 sslmode=require");
}

TEST(CentralSettings, AddressesGetTheTimeOutsToo)
{
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://server/obchod", "postgresql://server/obchod?connect_timeout=5&tcp_user_timeout=10000&keepalives_idle=30&keepalives_interval=10&keepalives_count=3"
                                       "&sslmode=verify-full&sslrootcert=/etc/ssl/certs/ca-certificates.crt"},
        {"postgres://kasa@server:5433/obchod?sslmode=require",
         "postgres://kasa@server:5433/obchod?sslmode=require&connect_timeout=5&tcp_user_timeout=10000&keepalives_idle=30&keepalives_interval=10&keepalives_count=3"},
        {"postgresql://server/obchod?connect_timeout=2&sslmode=verify-full",
         "postgresql://server/obchod?connect_timeout=2&sslmode=verify-full&tcp_user_timeout=10000&keepalives_idle=30&keepalives_interval=10&keepalives_count=3"},
    };
    testing::TempFolder folder;
    for (const auto& [configured, expected] : cases) {
        std::string problem;
        const auto connection = central_connection({configured, "", {}}, folder.path(), problem);
        ASSERT_TRUE(connection) << configured << ": " << problem;
        EXPECT_EQ(*connection, expected) << configured;
        // libpq reads both time-outs from the result: nothing more is added to it.
        EXPECT_EQ(central_connection({*connection, "", {}}, folder.path(), problem), *connection) << configured;
    }
}

struct TlsCase {
    const char* name;
    const char* connection;
    const char* authority;  ///< centralni_denik_ca
    const char* added;      ///< what the connection gets for TLS
    const char* warning;    ///< part of the trader's warning; empty: none
};

TEST(CentralSettings, TlsIsCheckedUnlessAskedOtherwiseInSoManyWords)
{
    const TlsCase cases[] = {
        {"nothing written", "host=s", "", " sslmode=verify-full sslrootcert=/etc/ssl/certs/ca-certificates.crt", ""},
        {"the shop's authority", "host=s", "/etc/obchod ca.crt", " sslmode=verify-full sslrootcert='/etc/obchod ca.crt'", ""},
        {"verify-full written", "host=s sslmode=verify-full sslrootcert=/r.crt", "", "", ""},
        {"plain text", "host=s sslmode=disable", "", "", "nešifrované"},
        {"prefer", "host=s sslmode=prefer", "", "", "nešifrované"},
        {"unchecked server", "host=s sslmode=require", "", "", "neověřuje"},
        {"authority without the name", "host=s sslmode=verify-ca", "", "", "neověřuje"},
    };
    testing::TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const CentralSettings settings{c.connection, "", {}, c.authority};
        const auto connection = central_connection(settings, folder.path(), problem);
        ASSERT_TRUE(connection) << problem;
        EXPECT_TRUE(connection->ends_with(std::string(" keepalives_count=3") + c.added)) << *connection;
        const std::string warning = central_tls_warning(settings);
        if (*c.warning)
            EXPECT_THAT(warning, HasSubstr(c.warning));
        else
            EXPECT_EQ(warning, "");
    }
}

struct Refused {
    const char* name;
    const char* connection;
    mode_t mode;  // of heslo.txt
    const char* password_file;
    const char* told;
};

TEST(CentralSettings, SettingsThatWouldShowThePasswordAreRefused)
{
    const Refused cases[] = {
        {"group may read", "host=s", 0640, "heslo.txt", "smí číst jen jeho vlastník (chmod 600"},
        {"others may read", "host=s", 0604, "heslo.txt", "smí číst jen jeho vlastník"},
        {"missing file", "host=s", 0600, "jine.txt", "nejde přečíst"},
        {"password in konfigurace.ini", "host=s password=tajne", 0600, "", "nesmí být v konfigurace.ini"},
        {"password in an address", "postgresql://kasa:tajne@server/obchod", 0600, "", "nesmí být v konfigurace.ini"},
        {"not a connection", "host=s 'unterminated", 0600, "", "není platné připojení"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder;
        folder.write("heslo.txt", "tajne");
        ::chmod((folder / "heslo.txt").c_str(), c.mode);
        std::string problem;
        EXPECT_FALSE(central_connection({c.connection, c.password_file, {}}, folder.path(), problem));
        EXPECT_THAT(problem, HasSubstr(c.told));
        EXPECT_THAT(problem, ::testing::Not(HasSubstr("tajne")));
    }
}

}  // namespace
}  // namespace nobrel::config
