// Tests of a printer's wire form: fields, escaping, order.
#include "lib/printer_info.hpp"

#include <gtest/gtest.h>

namespace orvanel::lib {
namespace {

// Conditions 0 to 4 give Idle, Offline, Paused, Printing and Unknown, and the JSON keys keep a
// fixed order, with absent page sizes written as null.
TEST(PrinterInfo, FromRecordAndCompactForm) {
  struct Case {
    printers::PrinterCondition condition;
    const char* status;
  };
  const Case cases[] = {{0, "Idle"}, {1, "Offline"}, {2, "Paused"}, {3, "Printing"}, {4, "Unknown"}};
  for (const auto& c : cases) {
    // Both name fields hold the same text, so this case shows only that the id is one of them, not
    // which.
    printers::PrinterRecord record{"Front Desk", "Front Desk", c.condition == 0, {"none"}, c.condition};
    PrinterInfo info = to_printer_info(record);
    EXPECT_EQ(info.status, c.status);
    EXPECT_EQ(info.id, "Front Desk");
    EXPECT_FALSE(info.page_width || info.page_height);
    EXPECT_EQ(printer_info_to_json(info), std::string("{\"name\":\"Front Desk\",\"is_default\":") +
                                              (c.condition == 0 ? "true" : "false") +
                                              ",\"id\":\"Front Desk\",\"status\":\"" + c.status +
                                              "\",\"page_width\":null,\"page_height\":null}");
  }
}

// A quote, a backslash and a newline are escaped, while a slash and non-ASCII bytes pass through
// as they are. The list keeps input order rather than sorting, and an empty list gives "[]".
TEST(PrinterInfo, NamesAreEscapedAndTheListKeepsItsOrder) {
  printers::PrinterRecord a{"Zeb\"ra\\1\n", "Zeb\"ra\\1\n", false, {"offline"}, 1};
  printers::PrinterRecord b{"caf\xc3\xa9/2", "caf\xc3\xa9/2", true, {"none"}, 0};
  EXPECT_EQ(printer_infos_to_json({to_printer_info(a), to_printer_info(b)}),
            "[{\"name\":\"Zeb\\\"ra\\\\1\\n\",\"is_default\":false,\"id\":\"Zeb\\\"ra\\\\1\\n\",\"status\":\"Offline\","
            "\"page_width\":null,\"page_height\":null},"
            "{\"name\":\"caf\xc3\xa9/2\",\"is_default\":true,\"id\":\"caf\xc3\xa9/2\",\"status\":\"Idle\","
            "\"page_width\":null,\"page_height\":null}]");
  EXPECT_EQ(printer_infos_to_json({}), "[]");
}

}  // namespace
}  // namespace orvanel::lib
