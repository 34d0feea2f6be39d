// The data source MIRSOL read from odbc.ini as the driver manager reads it, turned into a
// connection string that names its driver.
#include "LegacyWaits.h"

#include <gtest/gtest.h>

using prjtray::legacywait::connectString;

namespace {

// One pair of odbc.ini texts and the connection string they must give. An empty expected string
// means that no string is built and the data source is left to the driver manager.
struct Case {
    const char *name;
    // The user's text comes first: its section hides the system's section of the same name, and
    // the two are not merged.
    QByteArray user, system;
    QString expected;
};

class LegacySource : public ::testing::TestWithParam<Case> {};

TEST_P(LegacySource, isReadAsTheDriverManagerReadsIt)
{
    // Both sides become std::string so that gtest prints a mismatch as readable text.
    EXPECT_EQ(connectString(GetParam().user, GetParam().system).toStdString(),
              GetParam().expected.toStdString());
}

// The lambda turns each case's name into part of the test's name, so names must be unique and hold
// only letters, digits and underscores. In theWaitsAreOurs, the section's Timeout=100000 and
// nocreat=0 are dropped for the fixed 1000 and 1, the later "database" loses to the first one, and
// "Bare", which has no equals sign, comes out as "Bare=". The Driver value moves to the front in
// braces, and the other keys keep their order.
INSTANTIATE_TEST_SUITE_P(
    , LegacySource,
    ::testing::Values(
        Case{"theUsersFile_blanksAndCommentsAsInOdbcIni",
             "; mine\n[Outra]\nDriver=X\n[mirsol]\r\n# the shop's\nDriver = SQLite3 \nDatabase = /d/x.db\n",
             "[MIRSOL]\nDriver=Y\nDatabase=/elsewhere.db\n",
             "DRIVER={SQLite3};Timeout=1000;NoCreat=1;Database=/d/x.db"},
        Case{"theSystemsFile_whenTheUserHasNoSuchSection", "[Outra]\nDriver=X\n",
             "[MIRSOL]\nDriver=MariaDB Unicode\nServer=localhost\nThreading=0\n",
             "DRIVER={MariaDB Unicode};Timeout=1000;NoCreat=1;Server=localhost;Threading=0"},
        Case{"theWaitsAreOurs_andTheFirstOfARepeatedKeyWins",
             "[MIRSOL]\nDriver=SQLite3\nTimeout=100000\nnocreat=0\nDatabase=/d/a.db\nDescription=Retaguarda\n"
             "database=/d/b.db\nBare\n",
             "", "DRIVER={SQLite3};Timeout=1000;NoCreat=1;Database=/d/a.db;Description=Retaguarda;Bare="},
        Case{"nothingBeforeTheFirstHeaderAtTheStartOfALine", "  [MIRSOL]\nDriver=SQLite3\nDatabase=/d/a.db\n",
             "[MIRSOL]\nDriver=SQLite3\nDatabase=/d/b.db\n",
             "DRIVER={SQLite3};Timeout=1000;NoCreat=1;Database=/d/b.db"},
        Case{"aValueThatWouldNeedQuoting_isLeftToTheDriverManager",
             "[MIRSOL]\nDriver=SQLite3\nDatabase=/d/a;b.db\n", "", ""},
        Case{"twoNamesOfOneMariaDbSetting_areLeftToTheDriverManager",
             "[MIRSOL]\nDriver=MariaDB Unicode\nServer=127.0.0.2\nServerName=127.0.0.3\n", "", ""},
        Case{"textThatIsNotUtf8_isLeftToTheDriverManager",
             "[MIRSOL]\nDriver=SQLite3\nDatabase=/d/caf\xE9.db\n", "", ""},
        Case{"noSection_isEmpty_andTheDriverManagerSaysWhy", "[Outra]\nDriver=X\n", "", ""},
        Case{"aSectionWithoutADriver_isEmpty", "[MIRSOL]\nDatabase=/d/x.db\n", "", ""},
        Case{"onlyTheFirstSectionOfTheName", "[MIRSOL]\nDriver=SQLite3\n[MIRSOL]\nDatabase=/tarde.db\n", "",
             "DRIVER={SQLite3};Timeout=1000;NoCreat=1"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
