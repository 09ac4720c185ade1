// The store's small helpers: LocalTime texts to timestamps, comma lists, SQL scripts.
#include <gtest/gtest.h>

#include <stdexcept>

#include "store/comma_text.h"
#include "store/day_time.h"
#include "store/fb_client.h"
#include "store/sql_script.h"
#include "store_fixture.h"

namespace tracer {
namespace {

// Checks three text helpers against inputs with known results. Timestamps pass through Decode,
// where Firebird's utility interface splits them into calendar fields, and the defaulted equality
// compares all seven at once. List items and script statements are compared as plain strings.
struct Parts {
  unsigned year, month, day, hours, minutes, seconds, fractions;
  bool operator==(const Parts&) const = default;
};

Parts Decode(const ISC_TIMESTAMP& ts) {
  Parts p{};
  Firebird::IUtil* util = fb::Master()->getUtilInterface();
  util->decodeDate(ts.timestamp_date, &p.year, &p.month, &p.day);
  util->decodeTime(ts.timestamp_time, &p.hours, &p.minutes, &p.seconds, &p.fractions);
  return p;
}

TEST(LocalTimeText, ConvertsDayNumbers) {
  (void)testing::TempDir("units");  // points FIREBIRD at the program directory's root
  // The whole part counts days from 1899-12-30 and the fraction is the time of day: 0.25 * 24
  // gives 06:00. In the rounding case 0.99999999999 of a day is 863999999.99 units of 1/10000 s,
  // which rounds to 864000000, a full day, and so carries into the date.
  struct Case {
    const char* text;
    Parts expected;
  } cases[] = {
      {"46000.5", {2025, 12, 9, 12, 0, 0, 0}},
      {" 46000.25\t", {2025, 12, 9, 6, 0, 0, 0}},
      {"0", {1899, 12, 30, 0, 0, 0, 0}},
      {"-1.25", {1899, 12, 29, 6, 0, 0, 0}},  // negative: day before, time of day still 06:00
      {"2", {1900, 1, 1, 0, 0, 0, 0}},
      {"46000.0000000116", {2025, 12, 9, 0, 0, 0, 10}},   // 1 ms, in units of 1/10000 s
      {"46000.99999999999", {2025, 12, 10, 0, 0, 0, 0}},  // rounds to the next midnight
      {"+36526", {2000, 1, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Decode(LocalTimeTextToTimestamp(c.text)), c.expected) << c.text;

  // The whole text must be one finite number with a point as decimal mark; blanks around it are
  // allowed, blanks alone are not.
  for (const char* bad : {"", "  ", "noon", "46000,5", "1e", "nan", "inf", "5x"})
    EXPECT_THROW(LocalTimeTextToTimestamp(bad), std::invalid_argument) << bad;
  // These parse as numbers but give no valid date: 3000000 days is over 8200 years past 1899,
  // beyond year 9999.
  for (const char* far : {"3000000", "-700000", "1e300"})
    EXPECT_THROW(LocalTimeTextToTimestamp(far), std::out_of_range) << far;
}

TEST(CommaText, SplitsLikeTheSettingsLists) {
  // A trailing comma leaves an empty last item, while blank text gives none. Blanks also separate,
  // except inside quotes, where a doubled quote stands for one.
  struct Case {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {",", {"", ""}},
      {"IAM,ACM,", {"IAM", "ACM", ""}},
      {"iam, acm,", {"iam", "acm", ""}},
      {"A B", {"A", "B"}},
      {"A,,B", {"A", "", "B"}},
      {"\"x, y\",z", {"x, y", "z"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"  \t", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.items) << c.text;
}

TEST(SqlScript, SplitsAtTheCurrentTerminator) {
  const char* script = R"(
    -- a comment; with a semicolon
    CREATE TABLE T (A VARCHAR(10) DEFAULT 'a;b');
    /* block; comment */
    SET TERM ^ ;
    CREATE PROCEDURE P RETURNS (R INTEGER) AS
    BEGIN
      R = 1;
      SUSPEND;
    END^
    SET TERM ; ^
    COMMIT;
    INSERT INTO T VALUES ('it''s; fine')
  )";
  // SET TERM only switches the terminator and is not returned, so the procedure keeps its inner
  // semicolons; the last statement needs no terminator.
  const std::vector<std::string> statements = SplitSqlScript(script);
  ASSERT_EQ(statements.size(), 4u);
  EXPECT_EQ(statements[0], "CREATE TABLE T (A VARCHAR(10) DEFAULT 'a;b')");
  EXPECT_TRUE(statements[1].starts_with("CREATE PROCEDURE P")) << statements[1];
  EXPECT_NE(statements[1].find("R = 1;"), std::string::npos);
  EXPECT_TRUE(statements[1].ends_with("END")) << statements[1];
  EXPECT_EQ(statements[2], "COMMIT");
  EXPECT_EQ(statements[3], "INSERT INTO T VALUES ('it''s; fine')");

  // An unclosed literal or comment throws instead of coming back as a statement.
  EXPECT_THROW(SplitSqlScript("SELECT 'open"), std::invalid_argument);
  EXPECT_THROW(SplitSqlScript("/* open"), std::invalid_argument);
}

}  // namespace
}  // namespace tracer
