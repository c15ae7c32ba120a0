/*
 * Tests the process-wide clipboard format registry and the in-memory clipboard. Names map
 * case-insensitively to numbers from 0xC000 upward, and the name is kept as first spelled. An
 * empty name or an unissued number yields 0 or "". The clipboard takes and gives data only between
 * Open and Close, and Empty drops what it holds.
 */
#include <gtest/gtest.h>

#include "platform/os/Clipboard.h"

namespace {

TEST(ClipboardFormats, AreNumberedByNameFrom0xC000ForTheWholeProcess) {
    const uint32_t abs = os::RegisterClipboardFormat("ZQSAbsList");
    const uint32_t box = os::RegisterClipboardFormat("ZQSBoxList");
    EXPECT_GE(abs, 0xC000u);
    EXPECT_NE(box, abs);
    // Different case finds the same entry rather than registering a new number.
    EXPECT_EQ(os::RegisterClipboardFormat("zqsboxlist"), box);
    EXPECT_EQ(os::RegisterClipboardFormat(""), 0u);
    EXPECT_EQ(os::ClipboardFormatName(box), "ZQSBoxList") << "the name as first registered";
    EXPECT_EQ(os::ClipboardFormatName(0), "");
    EXPECT_EQ(os::ClipboardFormatName(0xBFFF), "");
}

TEST(MemoryClipboard, DataGoesInAndOutOnlyWhileOpen) {
    const uint32_t box = os::RegisterClipboardFormat("ZQSBoxList");
    const uint32_t eff = os::RegisterClipboardFormat("ZQSEffList");
    // Made after the formats were registered, it knows them.
    const auto clipboard = os::CreateMemoryClipboard();
    const std::vector<uint8_t> bytes = {1, 2, 3};

    // Not yet open, so the data is refused.
    EXPECT_FALSE(clipboard->SetData(box, bytes));
    ASSERT_TRUE(clipboard->Open());
    EXPECT_TRUE(clipboard->Empty());
    EXPECT_TRUE(clipboard->SetData(box, bytes));
    EXPECT_FALSE(clipboard->SetData(0xBFFF, bytes)) << "a number never given out";
    clipboard->Close();

    EXPECT_TRUE(clipboard->HasFormat(box));
    EXPECT_FALSE(clipboard->HasFormat(eff));
    // HasFormat answers while closed, but GetData returns nothing until Open.
    EXPECT_FALSE(clipboard->GetData(box).has_value());
    ASSERT_TRUE(clipboard->Open());
    EXPECT_EQ(clipboard->GetData(box), bytes);
    EXPECT_FALSE(clipboard->GetData(eff).has_value());
    // Emptying while open removes the data set earlier, so HasFormat then reports false.
    EXPECT_TRUE(clipboard->Empty());
    EXPECT_FALSE(clipboard->HasFormat(box));
    clipboard->Close();
}

} // namespace
