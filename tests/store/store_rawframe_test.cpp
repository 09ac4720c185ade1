// A Firebird table made before the RAWFRAME column keeps storing its rows without a line about
// the missing column, and a Bytes line that is not hexadecimal is a refused row. (The octets as
// stored run over both store backends: store_backends_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/hex_string.h"
#include "store/firebird_store.h"
#include "store_fixture.h"

namespace tracer {
namespace {

using testing::ControllersSql;
using testing::CreateDatabase;
using testing::LogCapture;
using testing::QueryRows;
using testing::Rows;
using testing::TempDir;

constexpr const char* kTablesSql = R"(
CREATE TABLE TBMES_IAM ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP, "CIC" INTEGER,
  "RAWFRAME" BLOB SUB_TYPE 0);
CREATE TABLE TBMES_OLD ("CONTROLLERID" INTEGER, "LOCALTIME" TIMESTAMP, "CIC" INTEGER);
)";

// A typed record as the worker gives it: the decoded lines, then the payload as a Bytes line.
struct FrameRecord {
  FrameRecord(std::string table, int cic, std::string hex)
      : table_(std::move(table)), cic_(std::to_string(cic)), shown_(std::move(hex)) {
    for (const char* name : {"Table", "LocalTime", "CIC", "RAWFRAME"}) names_.Intern(name);
    lines_ = {{names_.Name(0), table_, FieldKind::Text, 0, 0, 0},
              {names_.Name(1), "46000.5", FieldKind::Time, 0, 46000.5, 1},
              {names_.Name(2), cic_, FieldKind::Integer, cic, 0, 2},
              {names_.Name(3), shown_, FieldKind::Bytes, 0, 0, 3}};
  }
  FrameRecord(const FrameRecord&) = delete;
  FrameRecord& operator=(const FrameRecord&) = delete;
  RecordView View() const { return RecordView(lines_, &names_); }

 private:
  std::string table_, cic_, shown_;
  FieldNameTable names_;
  std::vector<RecordLine> lines_;
};

// Whether the row of `cic` holds exactly these octets in RAWFRAME (compared in the database, piece
// by piece, against hexadecimal literals).
bool StoredAs(const std::string& db, int cic, const std::vector<uint8_t>& bytes) {
  const std::string row = "FROM TBMES_IAM WHERE CIC = " + std::to_string(cic);
  if (QueryRows(db, "SELECT OCTET_LENGTH(RAWFRAME) " + row) != Rows{{std::to_string(bytes.size())}})
    return false;
  constexpr size_t kPiece = 8000;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    const std::string hex = HexText(std::span(bytes).subspan(at, n), false);
    const Rows same =
        QueryRows(db, "SELECT COUNT(*) " + row + " AND CAST(SUBSTRING(RAWFRAME FROM " +
                          std::to_string(at + 1) + " FOR " + std::to_string(n) +
                          ") AS VARCHAR(8000) CHARACTER SET OCTETS) = X'" + hex + "'");
    if (same != Rows{{"1"}}) return false;
  }
  return true;
}

class StoreRawFrameTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    CreateDatabase(db_, {ControllersSql(), kTablesSql});
    config_ = testing::TestStoreConfig(db_);
    config_.active_messages = "IAM,OLD,";
    Init();
    ASSERT_EQ(store_->LoadTableFields(), StoreResult::Ok);
  }

  TempDir dir_{"rawframe"};
  std::string db_ = dir_.file("frames.fdb");
  LogCapture log_;
};

TEST_F(StoreRawFrameTest, TableWithoutTheColumnStoresItsRowsQuietly) {
  log_.Clear();
  const FrameRecord old("OLD", 7, "C5000A");
  EXPECT_EQ(store_->Store(old.View()), StoreResult::Ok);
  EXPECT_EQ(store_->Store(old.View()), StoreResult::Ok);
  EXPECT_EQ(QueryRows(db_, "SELECT CIC FROM TBMES_OLD"), (Rows{{"7"}, {"7"}}));
  EXPECT_EQ(log_.Count("GetFieldDataType::"), 0);
  // A line that is not hexadecimal is a refused row, never stored as something else.
  const FrameRecord bad("IAM", 8, "C5Z0");
  EXPECT_EQ(store_->Store(bad.View()), StoreResult::Refused);
  EXPECT_EQ(store_->Store(FrameRecord("IAM", 9, "C500").View()), StoreResult::Ok);
  EXPECT_EQ(QueryRows(db_, "SELECT CIC FROM TBMES_IAM"), (Rows{{"9"}}));
  EXPECT_TRUE(StoredAs(db_, 9, {0xC5, 0x00}));
}

}  // namespace
}  // namespace tracer
