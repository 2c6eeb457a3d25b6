/*
 * Checks that the helpers for engine fields, record members and handlers give an option row the
 * value type its target needs, without running a parser.
 */
#include <gtest/gtest.h>

#include "options/option_host.h"

namespace steadify {
namespace {

struct Record {
  std::int64_t start_time = 0;
  TSpecifierList codec_names;
};

TEST(OptionDef, MakersRecordTheTargetType) {
  int field = 0;
  const TOptionDef rows[] = {
      {"y", ofBool, EngineField(&field), "overwrite"},
      {"ss", ofHasArg | ofTime | ofOffset | ofInput, FileField<&Record::start_time>(), "start"},
      {"c", ofHasArg | ofString | ofSpec | ofInput, FileField<&Record::codec_names>(), "codec"},
      {"x", ofHasArg, Handler([](void*, const char*, const char*) { return 0; }), "handler"},
      {},
  };
  EXPECT_EQ(rows[0].u.type, TValueType::Int);
  EXPECT_EQ(rows[1].u.type, TValueType::Int64);
  EXPECT_EQ(rows[2].u.type, TValueType::SpecList);
  Record r;
  // The row holds no record address: u.off computes the member's place from the record passed in,
  // so one constant table can serve many records.
  EXPECT_EQ(rows[1].u.off(&r), &r.start_time);
  EXPECT_TRUE(rows[3].u.func_arg);
  EXPECT_EQ(rows[4].name, nullptr);
}

}  // namespace
}  // namespace steadify
