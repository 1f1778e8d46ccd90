// Printer discovery over a fake spooler: status words, the default, look-up by exact name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_spooler.hpp"
#include "printers/printers.hpp"

namespace orvanel::printers {
namespace {

using ::testing::ElementsAre;
using testing::FakeSpooler;
using ::testing::IsEmpty;

// Maps a status word to its condition text.
const char* status_text(std::uint32_t status) {
  return PRINTER_STATUS_NAMES[printer_condition(status)];
}

TEST(PrinterStatus, WordsGiveFlagNamesAndStatusText) {
  struct Case {
    std::uint32_t status;
    std::vector<std::string> names;
    const char* text;
  };
  // Flag names follow bit order, so 0x4400 lists printing (0x400) before processing (0x4000).
  // Printing outranks paused (0x401 reads Printing) and not_available (0x1400 reads Printing), but
  // paper_out keeps a paused word Paused (0x11).
  const Case cases[] = {
      {0x0, {"none"}, "Idle"},
      {0x4400, {"printing", "processing"}, "Idle"},    // the 0x4100 rule comes before the printing rule
      {0x4080, {"offline", "processing"}, "Offline"},  // the name rules come first
      {0x401, {"paused", "printing"}, "Printing"},
      {0x2, {"error"}, "Paused"},
      {0x8, {"paper_jam"}, "Paused"},
      {0x1, {"paused"}, "Paused"},
      {0x10, {"paper_out"}, "Paused"},
      {0x20, {"manual_feed"}, "Paused"},
      {0x4, {"pending_deletion"}, "Offline"},
      {0x1000, {"not_available"}, "Offline"},
      {0x400000, {"door_open"}, "Offline"},
      {0x80, {"offline"}, "Offline"},
      {0x84, {"pending_deletion", "offline"}, "Offline"},
      {0x100, {"io_active"}, "Idle"},
      {0x4000, {"processing"}, "Idle"},
      {0x400, {"printing"}, "Printing"},
      {0x1400, {"printing", "not_available"}, "Printing"},
      {0x11, {"paused", "paper_out"}, "Paused"},
      {0x200, {"busy"}, "Unknown"},
      {0x40, {"paper_problem"}, "Unknown"},
      {0x20000, {"toner_low"}, "Unknown"},
      {0x40000, {"no_toner"}, "Unknown"},
      {0x1000000, {"power_save"}, "Unknown"},
      // Bits beyond the table set no name, yet the word is not 0: nothing but the last rule holds.
      {0x2000000, {"none"}, "Unknown"},
      {0x80000000, {"none"}, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << c.status);
    EXPECT_EQ(status_flag_names(c.status), c.names);
    EXPECT_STREQ(status_text(c.status), c.text);
  }
}

// Bits 0 to 24 each carry exactly one name, in the order of this list.
TEST(PrinterStatus, EveryFlagHasItsNameInTableOrder) {
  const std::vector<std::string> names = {
      "paused",        "error",     "pending_deletion",  "paper_jam",     "paper_out",  "manual_feed",
      "paper_problem", "offline",   "io_active",         "busy",          "printing",   "output_bin_full",
      "not_available", "waiting",   "processing",        "initializing",  "warming_up", "toner_low",
      "no_toner",      "page_punt", "user_intervention", "out_of_memory", "door_open",  "server_unknown",
      "power_save"};
  for (std::size_t bit = 0; bit < names.size(); ++bit) {
    EXPECT_THAT(status_flag_names(1u << bit), ElementsAre(names[bit])) << "bit " << bit;
  }
  // With all 32 bits set, the 25 names come out in order. Bits 25 to 31 add nothing.
  EXPECT_EQ(status_flag_names(0xFFFFFFFF), names);
  // Entry 0 of the table is "ready" with flag 0, yet a zero word is given the name "none".
  EXPECT_STREQ(PRINTER_STATUS_FLAG_NAMES[0].name, "ready");
  EXPECT_EQ(PRINTER_STATUS_FLAG_NAMES[0].flag, 0u);
}

// The index of each text is the condition number stored in records: Idle 0, Offline 1, Paused 2,
// Printing 3, Unknown 4.
TEST(PrinterStatus, ConditionTexts) {
  EXPECT_THAT(std::vector<std::string>(PRINTER_STATUS_NAMES.begin(), PRINTER_STATUS_NAMES.end()),
              ElementsAre("Idle", "Offline", "Paused", "Printing", "Unknown"));
}

TEST(ListSystemPrinters, KeepsOrderSkipsNamelessAndMarksOnlyTheDefault) {
  FakeSpooler fake;
  // The nameless entry is dropped. The other three keep their order, and the default is marked by
  // an exact name match.
  fake.entries = {{"Label", 0x0}, {std::nullopt, 0x0}, {"Laser", 0x80}, {"Laser 2", 0x400}};
  fake.default_name = "Laser";

  const auto records = list_system_printers(fake);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (PrinterRecord{"Label", "Label", false, {"none"}, 0}));
  // 0x80 is offline, condition 1.
  EXPECT_EQ(records[1], (PrinterRecord{"Laser", "Laser", true, {"offline"}, 1}));
  // 0x400 is printing, condition 3.
  EXPECT_EQ(records[2], (PrinterRecord{"Laser 2", "Laser 2", false, {"printing"}, 3}));
  // One default for the whole listing, so it can never show two.
  EXPECT_EQ(fake.default_calls, 1);
}

TEST(ListSystemPrinters, NoDefaultAndNoPrinters) {
  FakeSpooler fake;
  fake.entries = {{"A", 0}, {"B", 0}};
  // No default is set, so no record is marked as the default.
  for (const auto& record : list_system_printers(fake)) EXPECT_FALSE(record.is_default) << record.name;

  fake.entries.clear();
  fake.default_name = "A";
  // A default name with no entries gives an empty listing, and the lookup misses.
  EXPECT_THAT(list_system_printers(fake), IsEmpty());
  EXPECT_EQ(find_system_printer(fake, "A"), std::nullopt);
}

TEST(ListSystemPrinters, DefaultNameMustMatchWholly) {
  FakeSpooler fake;
  fake.entries = {{"Front", 0}, {"Front Desk", 0}, {"front", 0}};
  // Neither a prefix, a trailing space, a case change nor the empty name marks a default, even
  // though an entry "front" exists.
  for (const char* default_name : {"Front Des", "Front Desk ", "FRONT", ""}) {
    fake.default_name = default_name;
    for (const auto& record : list_system_printers(fake)) {
      EXPECT_FALSE(record.is_default) << record.name << " with default '" << default_name << "'";
    }
  }
}

TEST(FindSystemPrinter, ExactBytesFirstMatch) {
  FakeSpooler fake;
  // Two entries are named "Back". The lookup must return the first one, and the nameless entry
  // must be found by the empty name.
  fake.entries = {{"Front", 0x0}, {"Back", 0x1}, {"Back", 0x80}, {std::nullopt, 0x400}};
  fake.default_name = "Back";

  const auto back = find_system_printer(fake, "Back");
  ASSERT_TRUE(back);
  // The first "Back" has 0x1, so its flags are "paused" and its condition is 2.
  EXPECT_EQ(*back, (PrinterRecord{"Back", "Back", true, {"paused"}, 2}));  // the first of the two

  // Every variation by case, spacing or length misses.
  for (const char* miss : {"back", "BACK", " Back", "Back ", "Bac", "Backs"}) {
    EXPECT_EQ(find_system_printer(fake, miss), std::nullopt) << "'" << miss << "'";
  }
  // A nameless entry reads as the empty name.
  const auto nameless = find_system_printer(fake, "");
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->status_flag_names, std::vector<std::string>{"printing"});
  EXPECT_FALSE(nameless->is_default);
}

TEST(FindSystemPrinter, BrokenUtf8ReadsAsReplacementCharacter) {
  FakeSpooler fake;
  // A valid two-byte sequence followed by a lone invalid byte.
  fake.entries = {{std::string("Caf\xC3", 4) + "\xA9 \xFF", 0}};
  // The default is the raw name bytes, before any conversion.
  fake.default_name = fake.entries[0].name;

  const auto records = list_system_printers(fake);
  ASSERT_EQ(records.size(), 1u);
  // The valid sequence is kept, and only the invalid byte is replaced.
  EXPECT_EQ(records[0].name, "Caf\xC3\xA9 \xEF\xBF\xBD");
  EXPECT_EQ(records[0].open_name, records[0].name);
  EXPECT_TRUE(records[0].is_default);  // compared as the spooler gave it
  // The converted name is the one a lookup must use.
  EXPECT_TRUE(find_system_printer(fake, "Caf\xC3\xA9 \xEF\xBF\xBD"));
}

}  // namespace
}  // namespace orvanel::printers
