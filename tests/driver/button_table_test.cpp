// The process's button table: what an interrupt event record leaves in it, and how the button
// codes take presses out of it.
#include <gtest/gtest.h>

#include "button_table.h"

namespace {

using Entries = std::array<BYTE, button_table::kButtonCount>;

// Indexes left out stay 0, meaning no press. The subscript is unchecked, so each index must be
// below kButtonCount.
Entries With(std::initializer_list<std::pair<std::size_t, BYTE>> presses)
{
    Entries entries{};
    for (const auto& [index, press] : presses) entries[index] = press;
    return entries;
}

TEST(ButtonTable, AnEventRecordReplacesTheTable)
{
    struct Case {
        const char* what;
        std::array<BYTE, 16> record;
        Entries entries;
        BYTE function;
    };
    // In these records the first byte carries the kind and the count: 0xC2 is a long press (entry
    // value 2) of the two indexes that follow, 0x81 a short press (value 1) of one. Byte 6 is the
    // function, expected even when no press is recorded; in the last case it is also read as an
    // index.
    const Case cases[] = {
        {"a short press of 2", {0x81, 2, 0, 0, 0, 0, 3}, With({{2, 1}}), 3},
        {"a long press of 2 and 3", {0xC2, 2, 3, 0, 0, 0, 4}, With({{2, 2}, {3, 2}}), 4},
        {"no press: the table is only cleared", {0x01, 2, 0, 0, 0, 0, 5}, Entries{}, 5},
        {"indexes past 15 are ignored", {0x82, 16, 200, 0, 0, 0, 1}, Entries{}, 1},
        {"a count past the record stops at its end", {0x8F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         With({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1},
               {13, 1}, {14, 1}, {15, 1}}),
         6},
    };
    for (const Case& c : cases) {
        // Without this press of index 9, a record that failed to clear old entries would go
        // unnoticed.
        button_table::RecordEvent(std::array<BYTE, 16>{0x81, 9, 0, 0, 0, 0, 9}); // an earlier press
        button_table::RecordEvent(c.record);
        BYTE function = 0;
        EXPECT_EQ(button_table::TakePresses(function), c.entries) << c.what;
        EXPECT_EQ(function, c.function) << c.what;
        EXPECT_EQ(button_table::TakePresses(function), Entries{}) << c.what << ": taken once";
    }
}

TEST(ButtonTable, PressesAreTakenOneByOne)
{
    // The indexes come in descending order, so taking 3 first shows that table order decides, not
    // record order.
    button_table::RecordEvent(std::array<BYTE, 16>{0xC2, 5, 3, 0, 0, 0, 1});
    // Asking for the wrong kind must leave both long presses in place for the calls below.
    EXPECT_FALSE(button_table::TakeFirstPress(button_table::kShortPress));
    EXPECT_TRUE(button_table::TakeFirstPress(button_table::kLongPress)); // index 3 first
    EXPECT_EQ(button_table::TakePress(3), button_table::kNoPress);
    EXPECT_EQ(button_table::TakePress(5), button_table::kLongPress);
    EXPECT_EQ(button_table::TakePress(5), button_table::kNoPress);
}

} // namespace
